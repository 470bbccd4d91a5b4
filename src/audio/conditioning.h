#pragma once
// From device samples to what the speech engine consumes: per-block downmix, level and append
// while recording; resampling to 16 kHz and quantizing to 16 bits when the recording stops.

#include <cstdint>
#include <mutex>
#include <span>
#include <vector>

namespace hq {

// The recording buffer: mono floats at the device rate, appended to by the audio thread.
struct SampleBuffer {
  std::mutex mutex;
  std::vector<float> data;
};

// The latest block's scaled RMS, 0.0 to 1.0, for the level meter.
struct LevelCell {
  std::mutex mutex;
  float value = 0.0f;
};

inline constexpr uint32_t kTargetSampleRate = 16000;
// The 16-bit scale, used in both directions so full scale survives a round trip.
inline constexpr float kI16Scale = 32767.0f;

// Mixes `block` (interleaved, `channels` per frame) down to mono; a short last frame is still
// divided by the full channel count. Empty when `channels` is 0.
std::vector<float> downmix(std::span<const float> block, size_t channels);

// sqrt(mean of squares) * 10, capped at 1.0. `mono` must not be empty.
float scaled_rms(std::span<const float> mono);

// One block from the audio callback: downmix, store the level (unless the block is empty), and
// append up to `cap` samples in total. A block with 0 channels is dropped.
void process_samples(std::span<const float> block, size_t channels, SampleBuffer& samples,
                     LevelCell& level, uint64_t cap);

// Clamp to ±1, scale by 32767, truncate; NaN becomes 0.
int16_t quantize_sample(float value);

// The whole recording at `sample_rate` to 16 kHz by linear interpolation, then to 16 bits.
// A rate of 0 yields nothing.
std::vector<int16_t> to_16khz_i16(std::span<const float> samples, uint32_t sample_rate);

// The same conversion of a recording still growing, from output sample `first` on: only the
// outputs that later samples cannot change, with the values to_16khz_i16 gives them once the
// recording is complete.
std::vector<int16_t> to_16khz_i16_from(std::span<const float> samples, uint32_t sample_rate,
                                       size_t first);

}  // namespace hq
