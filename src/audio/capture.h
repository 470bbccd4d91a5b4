#pragma once
// Microphone capture for one dictation: a capture thread owns the input stream of the default
// input device; the audio callback conditions each block into a shared buffer; stopping returns
// the whole recording as 16 kHz mono 16-bit samples.

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "audio/conditioning.h"
#include "base/result.h"
#include "platform/platform.h"

namespace hq {

// Between the capture thread and whoever stops it: the stop is asked for and the end awaited on
// one condition variable, so neither side polls.
struct CaptureLife {
  std::mutex mutex;
  std::condition_variable changed;
  bool stop_requested = false;  // guarded by mutex
  bool running = true;          // guarded by mutex: false once no callback can run any more
  // Guarded by mutex: why the stream stopped delivering while it ran (the device went away, the
  // audio server failed); empty while it delivers.
  std::optional<std::string> failure;
};

// One running capture, shared by the controller, the level poller and the capture thread. Each
// cell is shared on its own so the capture thread and the callback need not hold the handle.
class AudioHandle {
 public:
  AudioHandle();

  // The latest block's level, 0.0 to 1.0.
  float get_level() const;
  // False once the capture thread has released its stream (or never got one).
  bool running() const;
  // What has been recorded so far at 16 kHz, from output sample `first` on: the values that
  // stop_and_get_samples will return for those positions. For looking at a recording while it
  // goes on.
  std::vector<int16_t> samples_so_far(size_t first) const;
  // Asks the capture thread to stop, waits until it has, and converts what was recorded. Call
  // once, from the thread that stops the recording.
  std::vector<int16_t> stop_and_get_samples();
  // Ends the capture like stop_and_get_samples and throws the recording away unconverted.
  void stop();
  // Why the stream stopped delivering audio during the recording (the microphone was unplugged,
  // the audio server went away); nothing while it delivers.
  std::optional<std::string> failure() const;
  // The chosen device when it was not available and the default one records instead.
  const std::optional<InputDeviceInfo>& unavailable_device() const { return unavailable_device_; }

  // For listening along while the recording runs: the device rate, and the mono samples recorded
  // from position `from` on, appended to `out`. Returns how many have been recorded in all.
  uint32_t sample_rate() const;
  size_t copy_samples_since(size_t from, std::vector<float>& out) const;

 private:
  friend Result<std::shared_ptr<AudioHandle>> start_capture(
      AudioBackend& backend, uint32_t max_seconds, const std::optional<std::string>& device_id);

  std::shared_ptr<SampleBuffer> samples_;
  std::shared_ptr<LevelCell> level_;
  mutable std::mutex sample_rate_mutex_;
  uint32_t sample_rate_ = 0;  // guarded by sample_rate_mutex_
  std::shared_ptr<CaptureLife> life_;
  std::optional<InputDeviceInfo> unavailable_device_;
};

// Opens the input device `device_id` (the system's default one when none is given, or when that
// device is not among the inputs now) in its own format and starts capturing on a new thread; at
// most `max_seconds` of audio are kept. Errors: "No input device available",
// "No input config: <error>". Failures to build or start the stream only reach standard error
// and leave a handle that records nothing. `backend` must outlive the capture.
Result<std::shared_ptr<AudioHandle>> start_capture(
    AudioBackend& backend, uint32_t max_seconds,
    const std::optional<std::string>& device_id = std::nullopt);

}  // namespace hq
