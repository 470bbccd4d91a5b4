#pragma once
// The "app-status" event: what the program is doing, with a message for the user, and what the
// recorder itself is doing (a status from elsewhere, such as a failed download, may say "idle"
// while a recording runs).

#include <cstdint>
#include <string_view>

#include "main/app.h"

namespace hq {

enum class StatusKind { Idle, Recording, Transcribing, Error };

std::string_view to_string(StatusKind kind);
std::string_view to_string(RecorderPhase phase);

// Builds the AppStatusPayload from the current settings, last recording length and recorder
// state, and sends it to every window. Any thread; never fails.
void emit_status(App& app, StatusKind kind, std::string_view message);

// The recorder moved to `phase` (a recording with its length limit): counted as one more step,
// and the tray and the pill follow on the main thread. Call it before the status that announces
// the change, so that status carries it. Any thread.
void set_recorder_phase(const AppHandle& app, RecorderPhase phase, uint32_t limit_secs = 0);

// The recorder's part of a status: its phase and step, and while recording the seconds since it
// began and its limit.
struct RecorderReport {
  RecorderPhase phase = RecorderPhase::Idle;
  uint64_t step = 0;
  double elapsed_secs = 0.0;
  uint32_t limit_secs = 0;
};
RecorderReport recorder_report(const RecorderState& state,
                               std::chrono::steady_clock::time_point now);

Json app_status_payload(StatusKind kind, std::string_view message, double recording_secs,
                        OutputMode output_mode, const RecorderReport& recorder = {});

}  // namespace hq
