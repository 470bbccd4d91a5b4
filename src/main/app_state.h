#pragma once
// AppState: the one shared record of the running program. Each field has its own lock; code
// takes one lock at a time and only to copy or replace the value.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <optional>
#include <vector>

#include "base/guarded.h"
#include "store/settings.h"
#include "text/dictation_joining.h"
#include "whisper/transcriber.h"

namespace hq {

class AudioHandle;
class LiveDictation;
struct PendingStart;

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
  Transcriber transcriber;
  Guarded<std::optional<std::filesystem::path>> resource_dir;
  Guarded<bool> download_in_progress{false};
  // What went wrong reading "settings.json" at start, for the General tab; empty when nothing did.
  Guarded<std::string> settings_notice;
};

// True while a recording runs or a start waits for the audio server: what a shortcut press or a
// toggle acts on.
inline bool recording_or_starting(const AppState& state) {
  return state.is_recording.get() || state.pending_start.get() != nullptr;
}

}  // namespace hq
