#pragma once
// Ends a recording by itself: at the length limit, after a set time of silence once speech
// has been heard, or when the microphone stops delivering audio. Listens along on its own thread while the recording runs; the stop itself
// runs on the main thread, exactly as a press of the shortcut would.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "audio/stream_resampler.h"
#include "audio/voice_activity.h"
#include "main/app.h"

namespace hq {

class AudioHandle;

enum class AutoStop { None, Limit, Silence, DeviceLost };

// What one recording is watched for, from the settings at its start.
struct RecordingLimits {
  uint32_t max_secs = 120;
  double stop_after_silence_secs = 0;  // 0: never
};

// The capture keeps this much beyond the limit, so the audio between the limit being reached
// and the stop taking effect is kept too.
inline constexpr uint32_t kLimitSlackSecs = 1;

// "Recording stopped: the microphone stopped delivering audio (<error>)." for a stream that
// failed while it recorded: the device was unplugged, the audio server went away.
std::string device_lost_message(const std::string& error);

// "Recording reached the 2-minute limit." (or "the 90-second limit" when not whole minutes).
std::string limit_reached_message(uint32_t max_secs);
// How long before the limit the user is warned: 10 s, or half the limit when that is shorter.
uint32_t limit_warning_lead_secs(uint32_t max_secs);
// "Recording stops at the 2-minute limit in 10 seconds."
std::string limit_warning_message(uint32_t max_secs);

class RecordingWatch {
 public:
  RecordingWatch(std::shared_ptr<AudioHandle> handle, RecordingLimits limits);

  // Takes in what was recorded since the last look; says whether the recording should end now,
  // `elapsed_secs` after it started.
  AutoStop check(double elapsed_secs);

  const VoiceActivityDetector& voice() const { return voice_; }

 private:
  std::shared_ptr<AudioHandle> handle_;
  RecordingLimits limits_;
  uint32_t device_rate_;
  StreamResampler resampler_;
  VoiceActivityDetector voice_;
  size_t read_ = 0;  // device samples taken in
  std::vector<float> fresh_;
};

// The watch thread's body: checks every 50 ms while `handle` runs and, when the recording should
// end, stops it on the main thread (if it is still the current recording).
void watch_recording(AppHandle app, std::shared_ptr<AudioHandle> handle, RecordingLimits limits);

}  // namespace hq
