#pragma once
// Transcribing while the user speaks, for one recording: a watcher thread follows the recording
// as it grows, listens for the pause that ends a phrase, and hands each finished phrase to the
// live transcription, which transcribes it in the background.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "audio/voice_activity.h"
#include "base/result.h"
#include "main/live_transcription.h"

namespace hq {

class AudioHandle;

// A phrase ends with this much non-speech after at least kMinPhraseSpeechSecs of speech.
inline constexpr double kPhrasePauseSecs = 0.6;
inline constexpr double kMinPhraseSpeechSecs = 1.0;

// Where to cut the recording when the detector has heard a phrase end since `last_cut`: in the
// pause, a little after the last speech. None while the phrase goes on.
std::optional<uint64_t> find_phrase_end(const VoiceActivityDetector& detector, uint64_t last_cut);

class LiveDictation {
 public:
  LiveDictation(std::shared_ptr<AudioHandle> handle, PieceTranscriber transcribe,
                PieceListener on_piece = {});
  ~LiveDictation();
  LiveDictation(const LiveDictation&) = delete;
  LiveDictation& operator=(const LiveDictation&) = delete;

  // The recording stopped and `recording` is all of it: the dictation's text.
  Result<std::string> finish(std::span<const int16_t> recording);
  // Drops the pieces; nothing more is transcribed.
  void cancel();

 private:
  void watch();
  void stop_watching();
  void hear(std::span<const int16_t> fresh);

  std::shared_ptr<AudioHandle> handle_;
  LiveTranscription live_;
  VoiceActivityDetector detector_;
  std::vector<int16_t> heard_;  // the recording so far; only the watcher touches it until finish
  uint64_t last_cut_ = 0;
  std::mutex stop_mutex_;
  std::condition_variable stop_changed_;
  bool stop_ = false;
  std::thread watcher_;
};

}  // namespace hq
