#include "main/status.h"

#include <cmath>
#include <string>

namespace hq {

std::string_view to_string(StatusKind kind) {
  switch (kind) {
    case StatusKind::Idle: return "idle";
    case StatusKind::Recording: return "recording";
    case StatusKind::Transcribing: return "transcribing";
    case StatusKind::Error: return "error";
  }
  return "idle";
}

Json app_status_payload(StatusKind kind, std::string_view message, double recording_secs,
                        OutputMode output_mode) {
  Json payload;
  payload["state"] = std::string(to_string(kind));
  payload["message"] = std::string(message);
  // A double always serializes with a fraction ("0.0"); a non-finite one becomes null.
  payload["recordingDuration"] = std::isfinite(recording_secs) ? Json(recording_secs) : Json(nullptr);
  payload["canAutoPaste"] = true;
  payload["outputMode"] = std::string(to_string(output_mode));
  return payload;
}

void emit_status(App& app, StatusKind kind, std::string_view message) {
  const AppSettings settings = app.state.settings.get();
  const double recording_secs = app.state.last_recording_secs.get();
  app.shell.emit_event("app-status",
                       app_status_payload(kind, message, recording_secs, settings.output_mode));
}

}  // namespace hq
