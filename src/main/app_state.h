#pragma once
// AppState: the one shared record of the running program. Each field has its own lock; code
// takes one lock at a time and only to copy or replace the value.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/guarded.h"
#include "store/settings.h"
#include "text/dictation_joining.h"
#include "whisper/transcriber.h"

namespace hq {

class AudioHandle;
class LiveDictation;
struct PendingStart;

// What the recorder is doing, as the windows and the tray show it. `step` counts the changes, so
// a window can tell a status built before the latest change from one built after it.
enum class RecorderPhase { Idle, Recording, Transcribing };
struct RecorderState {
  RecorderPhase phase = RecorderPhase::Idle;
  uint64_t step = 0;
  // While recording: when it began and the length at which it stops by itself.
  std::optional<std::chrono::steady_clock::time_point> started_at;
  uint32_t limit_secs = 0;
  // When the last dictation ended (idle again after recording or transcribing).
  std::optional<std::chrono::steady_clock::time_point> ended_at;
};

struct AppState {
  explicit AppState(AppSettings initial) : settings(std::move(initial)) {}

  Guarded<AppSettings> settings;
  Guarded<bool> is_recording{false};
  Guarded<bool> is_transcribing{false};
  Guarded<std::optional<std::chrono::steady_clock::time_point>> recording_started_at;
  Guarded<std::shared_ptr<AudioHandle>> audio_handle;
  // A recording start that waits for the audio server (src/main/recording.cpp).
  Guarded<std::shared_ptr<PendingStart>> pending_start;
  Guarded<std::optional<std::vector<int16_t>>> pending_samples;
  // The current recording's transcription while speaking, when the setting is on.
  Guarded<std::shared_ptr<LiveDictation>> live_dictation;
  Guarded<double> last_recording_secs{0.0};
  // The last dictation typed or pasted into a window, which the next one may continue.
  Guarded<std::optional<DeliveredDictation>> last_delivered;
  // Why the recording ended by itself when the user should hear it with the dictation's outcome
  // (the microphone went away); cleared when a recording starts.
  Guarded<std::string> stop_note;
  // The mode the user picked for the next recording only, until one starts.
  Guarded<std::optional<std::string>> next_mode;
  // The mode of the recording, then of its transcription, while they run: chosen at the start and
  // looked up again by name at the transcription.
  Guarded<std::optional<std::string>> active_mode;
  // Set by a cancel while a transcription job runs: the job types nothing more of its text.
  std::atomic<bool> delivery_cancelled{false};
  Transcriber transcriber;
  Guarded<std::optional<std::filesystem::path>> resource_dir;
  Guarded<bool> download_in_progress{false};
  // What went wrong reading "settings.json" at start, for the General tab; empty when nothing did.
  Guarded<std::string> settings_notice;
  Guarded<RecorderState> recorder;
  // The user's choice from the tray; a hidden pill still shows while the microphone is live, and
  // for this long after the dictation, so that its outcome can be read.
  Guarded<bool> pill_hidden_by_user{false};
  std::chrono::milliseconds hidden_pill_linger{5000};
};

// True while a recording runs or a start waits for the audio server: what a shortcut press or a
// toggle acts on.
inline bool recording_or_starting(const AppState& state) {
  return state.is_recording.get() || state.pending_start.get() != nullptr;
}

}  // namespace hq
