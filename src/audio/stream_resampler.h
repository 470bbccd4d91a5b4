#pragma once
// The recording brought to 16 kHz piece by piece while it runs, for whoever listens along (voice
// activity). Sample i of its output is sample i of the final conversion's interpolation, so a
// position found on the live stream is the same position in the finished recording.

#include <cstdint>
#include <span>
#include <vector>

namespace hq {

class StreamResampler {
 public:
  // `device_rate` in Hz; 0 gives no output.
  explicit StreamResampler(uint32_t device_rate);

  // The next mono samples at the device rate; returns the 16 kHz samples they complete. The
  // last output sample or two of a recording may wait for an input that never comes.
  std::vector<float> push(std::span<const float> samples);

  // 16 kHz samples produced so far.
  uint64_t produced() const { return next_; }

 private:
  double ratio_;
  uint64_t received_ = 0;  // device samples seen
  float last_ = 0.0f;      // the last device sample seen
  uint64_t next_ = 0;      // index of the next 16 kHz sample
};

}  // namespace hq
