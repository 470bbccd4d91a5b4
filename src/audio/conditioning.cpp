#include "audio/conditioning.h"

#include <algorithm>
#include <cmath>

namespace hq {

std::vector<float> downmix(std::span<const float> block, size_t channels) {
  std::vector<float> mono;
  if (channels == 0) return mono;
  if (channels == 1) return std::vector<float>(block.begin(), block.end());
  const float divisor = static_cast<float>(channels);
  mono.resize((block.size() + channels - 1) / channels);
  const float* in = block.data();
  size_t remaining = block.size();
  for (float& out : mono) {
    const size_t group = std::min(channels, remaining);
    float sum = 0.0f;
    for (size_t c = 0; c < group; ++c) sum += in[c];
    out = sum / divisor;
    in += group;
    remaining -= group;
  }
  return mono;
}

float scaled_rms(std::span<const float> mono) {
  float sum_of_squares = 0.0f;
  for (float s : mono) sum_of_squares += s * s;
  const float rms = std::sqrt(sum_of_squares / static_cast<float>(mono.size()));
  return std::min(rms * 10.0f, 1.0f);
}

void process_samples(std::span<const float> block, size_t channels, SampleBuffer& samples,
                     LevelCell& level, uint64_t cap) {
  if (channels == 0) return;
  const std::vector<float> mono = downmix(block, channels);
  if (mono.empty()) return;

  const float new_level = scaled_rms(mono);
  {
    std::lock_guard lock(level.mutex);
    level.value = new_level;
  }

  std::lock_guard lock(samples.mutex);
  const uint64_t length = samples.data.size();
  if (length >= cap) return;
  const uint64_t room = cap - length;
  const size_t count = static_cast<size_t>(std::min<uint64_t>(room, mono.size()));
  samples.data.insert(samples.data.end(), mono.begin(), mono.begin() + count);
}

int16_t quantize_sample(float value) {
  if (std::isnan(value)) return 0;
  const float clamped = std::clamp(value, -1.0f, 1.0f);
  const float scaled = clamped * kI16Scale;
  const int32_t truncated = static_cast<int32_t>(scaled);
  return static_cast<int16_t>(std::clamp<int32_t>(truncated, -32768, 32767));
}

std::vector<int16_t> to_16khz_i16(std::span<const float> x, uint32_t sample_rate) {
  std::vector<int16_t> out;
  if (sample_rate == kTargetSampleRate) {
    out.resize(x.size());
    std::transform(x.begin(), x.end(), out.begin(), quantize_sample);
    return out;
  }
  if (x.empty() || sample_rate == 0) return out;

  // Positions in double so that a two-minute recording does not drift; values in float.
  const double ratio = static_cast<double>(sample_rate) / static_cast<double>(kTargetSampleRate);
  const uint64_t length = x.size();
  const uint64_t count = static_cast<uint64_t>(static_cast<double>(length) / ratio);
  out.reserve(count);
  for (uint64_t i = 0; i < count; ++i) {
    const double pos = static_cast<double>(i) * ratio;
    const uint64_t k = static_cast<uint64_t>(pos);
    if (k + 1 < length) {
      const float f = static_cast<float>(pos - static_cast<double>(k));
      out.push_back(quantize_sample((1.0f - f) * x[k] + x[k + 1] * f));
    } else if (k < length) {
      out.push_back(quantize_sample(x[k]));
    }
  }
  return out;
}

}  // namespace hq
