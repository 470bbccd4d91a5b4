#include "audio/conditioning.h"

#include <algorithm>
#include <cmath>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// Written without branches so that the loops over a whole recording stay tight.
int16_t quantize_sample(float value) {
  float v = value == value ? value : 0.0f;  // NaN is the only value unequal to itself
  v = v < -1.0f ? -1.0f : v;
  v = v > 1.0f ? 1.0f : v;
  const auto truncated = static_cast<int32_t>(v * kI16Scale);
  return static_cast<int16_t>(std::clamp<int32_t>(truncated, -32768, 32767));
}

namespace {

#if defined(__SSE2__)
// The same arithmetic four samples at a time: every SSE2 operation used here rounds exactly as
// its scalar twin, so the results are identical to the scalar loops (the tests compare them).
inline void quantize4(__m128 v, int16_t* out) {
  v = _mm_and_ps(v, _mm_cmpord_ps(v, v));  // NaN -> 0
  v = _mm_min_ps(_mm_max_ps(v, _mm_set1_ps(-1.0f)), _mm_set1_ps(1.0f));
  const __m128i truncated = _mm_cvttps_epi32(_mm_mul_ps(v, _mm_set1_ps(kI16Scale)));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_packs_epi32(truncated, truncated));
}

// Quantizes the first multiple of four samples; returns how many.
size_t quantize_block(const float* x, size_t count, int16_t* out) {
  size_t i = 0;
  for (; i + 4 <= count; i += 4) quantize4(_mm_loadu_ps(x + i), out + i);
  return i;
}

// Interpolates outputs 0, 1, ... four at a time while all four read inside the buffer (and
// positions fit the 32-bit conversion); returns how many were produced.
size_t interpolate_block(const float* x, int64_t length, double ratio, int64_t count,
                         int16_t* out) {
  if (length > std::numeric_limits<int32_t>::max()) return 0;
  const __m128d step = _mm_set1_pd(ratio);
  const __m128d four = _mm_set1_pd(4.0);
  __m128d index01 = _mm_set_pd(1.0, 0.0);
  __m128d index23 = _mm_set_pd(3.0, 2.0);
  const __m128 one = _mm_set1_ps(1.0f);
  const double last_safe = static_cast<double>(length - 1);
  int64_t i = 0;
  for (; i + 4 <= count; i += 4) {
    const __m128d pos01 = _mm_mul_pd(index01, step);
    const __m128d pos23 = _mm_mul_pd(index23, step);
    // Positions grow with i, so k + 1 < length holds for all four when it does for the last.
    if (!(_mm_cvtsd_f64(_mm_unpackhi_pd(pos23, pos23)) < last_safe)) break;
    const __m128i k01 = _mm_cvttpd_epi32(pos01);
    const __m128i k23 = _mm_cvttpd_epi32(pos23);
    const __m128 f = _mm_movelh_ps(_mm_cvtpd_ps(_mm_sub_pd(pos01, _mm_cvtepi32_pd(k01))),
                                   _mm_cvtpd_ps(_mm_sub_pd(pos23, _mm_cvtepi32_pd(k23))));
    const int32_t k0 = _mm_cvtsi128_si32(k01), k1 = _mm_cvtsi128_si32(_mm_srli_si128(k01, 4));
    const int32_t k2 = _mm_cvtsi128_si32(k23), k3 = _mm_cvtsi128_si32(_mm_srli_si128(k23, 4));
    const __m128 a = _mm_set_ps(x[k3], x[k2], x[k1], x[k0]);
    const __m128 b = _mm_set_ps(x[k3 + 1], x[k2 + 1], x[k1 + 1], x[k0 + 1]);
    quantize4(_mm_add_ps(_mm_mul_ps(_mm_sub_ps(one, f), a), _mm_mul_ps(b, f)), out + i);
    index01 = _mm_add_pd(index01, four);
    index23 = _mm_add_pd(index23, four);
  }
  return static_cast<size_t>(i);
}
#else
size_t quantize_block(const float*, size_t, int16_t*) { return 0; }
size_t interpolate_block(const float*, int64_t, double, int64_t, int16_t*) { return 0; }
#endif

}  // namespace

std::vector<int16_t> to_16khz_i16(std::span<const float> x, uint32_t sample_rate) {
  if (sample_rate == kTargetSampleRate) {
    std::vector<int16_t> out(x.size());
    const size_t done = quantize_block(x.data(), x.size(), out.data());
    std::transform(x.begin() + done, x.end(), out.begin() + done, quantize_sample);
    return out;
  }
  if (x.empty() || sample_rate == 0) return {};

  // Positions in double so that a two-minute recording does not drift; values in float.
  const double ratio = static_cast<double>(sample_rate) / static_cast<double>(kTargetSampleRate);
  // Signed 64-bit counters: positions stay far below 2^53, and the signed conversions to and
  // from double are single instructions where the unsigned ones are not.
  const auto length = static_cast<int64_t>(x.size());
  const auto count = static_cast<int64_t>(static_cast<double>(length) / ratio);
  std::vector<int16_t> out(static_cast<size_t>(count));
  size_t produced = interpolate_block(x.data(), length, ratio, count, out.data());
  for (auto i = static_cast<int64_t>(produced); i < count; ++i) {
    const double pos = static_cast<double>(i) * ratio;
    const auto k = static_cast<int64_t>(pos);
    if (k + 1 < length) {
      const float f = static_cast<float>(pos - static_cast<double>(k));
      out[produced++] = quantize_sample((1.0f - f) * x[k] + x[k + 1] * f);
    } else if (k < length) {
      out[produced++] = quantize_sample(x[k]);
    }
  }
  out.resize(produced);
  return out;
}

std::vector<int16_t> to_16khz_i16_from(std::span<const float> x, uint32_t sample_rate,
                                       size_t first) {
  std::vector<int16_t> out;
  if (sample_rate == 0) return out;
  if (sample_rate == kTargetSampleRate) {
    for (size_t i = first; i < x.size(); ++i) out.push_back(quantize_sample(x[i]));
    return out;
  }
  // Output i reads inputs k and k + 1 (k = floor(i * ratio)); it is final once k + 1 exists.
  const double ratio = static_cast<double>(sample_rate) / static_cast<double>(kTargetSampleRate);
  const auto length = static_cast<int64_t>(x.size());
  for (auto i = static_cast<int64_t>(first);; ++i) {
    const double pos = static_cast<double>(i) * ratio;
    const auto k = static_cast<int64_t>(pos);
    if (k + 1 >= length) break;
    const float f = static_cast<float>(pos - static_cast<double>(k));
    out.push_back(quantize_sample((1.0f - f) * x[k] + x[k + 1] * f));
  }
  return out;
}

}  // namespace hq
