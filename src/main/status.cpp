#include "main/status.h"

#include <cmath>
#include <memory>
#include <string>

#include "main/windows.h"

namespace hq {

std::string_view to_string(StatusKind kind) {
  switch (kind) {
    case StatusKind::Idle:
      return "idle";
    case StatusKind::Recording:
      return "recording";
    case StatusKind::Transcribing:
      return "transcribing";
    case StatusKind::Error:
      return "error";
  }
  return "idle";
}

std::string_view to_string(RecorderPhase phase) {
  switch (phase) {
    case RecorderPhase::Idle:
      return "idle";
    case RecorderPhase::Recording:
      return "recording";
    case RecorderPhase::Transcribing:
      return "transcribing";
  }
  return "idle";
}

RecorderReport recorder_report(const RecorderState& state,
                               std::chrono::steady_clock::time_point now) {
  RecorderReport report{state.phase, state.step, 0.0, 0};
  if (state.phase == RecorderPhase::Recording) {
    if (state.started_at)
      report.elapsed_secs = std::chrono::duration<double>(now - *state.started_at).count();
    report.limit_secs = state.limit_secs;
  }
  return report;
}

Json app_status_payload(StatusKind kind, std::string_view message, double recording_secs,
                        OutputMode output_mode, const RecorderReport& recorder) {
  Json payload;
  payload["state"] = std::string(to_string(kind));
  payload["message"] = std::string(message);
  // A double always serializes with a fraction ("0.0"); a non-finite one becomes null.
  payload["recordingDuration"] =
      std::isfinite(recording_secs) ? Json(recording_secs) : Json(nullptr);
  payload["canAutoPaste"] = true;
  payload["outputMode"] = std::string(to_string(output_mode));
  payload["recorder"] = std::string(to_string(recorder.phase));
  payload["recorderStep"] = recorder.step;
  payload["recordingElapsed"] = recorder.elapsed_secs;
  payload["recordingLimit"] = recorder.limit_secs;
  return payload;
}

void emit_status(App& app, StatusKind kind, std::string_view message) {
  const AppSettings settings = app.state.settings.get();
  const double recording_secs = app.state.last_recording_secs.get();
  const RecorderReport recorder =
      recorder_report(app.state.recorder.get(), std::chrono::steady_clock::now());
  app.shell.emit_event("app-status", app_status_payload(kind, message, recording_secs,
                                                        settings.output_mode, recorder));
}

void set_recorder_phase(const AppHandle& app, RecorderPhase phase, uint32_t limit_secs) {
  app->state.recorder.update([&](RecorderState& state) {
    state.phase = phase;
    ++state.step;
    state.started_at = phase == RecorderPhase::Recording
                           ? std::optional(std::chrono::steady_clock::now())
                           : std::nullopt;
    state.limit_secs = phase == RecorderPhase::Recording ? limit_secs : 0;
    if (phase == RecorderPhase::Idle) state.ended_at = std::chrono::steady_clock::now();
  });
  app->shell.run_on_main([weak = std::weak_ptr<App>(app)] {
    if (const AppHandle locked = weak.lock()) show_recorder_state(locked);
  });
}

}  // namespace hq
