#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "audio/conditioning.h"

namespace hq {
namespace {

TEST(Downmix, GroupsByChannelCountWithAShortLastGroup) {
  struct Case {
    std::vector<float> block;
    size_t channels;
    std::vector<float> mono;
  };
  const Case cases[] = {
      {{0.2f, 0.4f, -0.6f, 0.2f, 0.5f}, 2, {0.3f, -0.2f, 0.25f}},  // lone last sample halved
      {{0.1f, -0.7f, 0.3f}, 1, {0.1f, -0.7f, 0.3f}},
      {{0.3f, 0.3f, 0.6f, 0.9f}, 3, {0.4f, 0.3f}},
      {{}, 2, {}},
      {{0.5f, 0.5f}, 0, {}},
  };
  for (const Case& c : cases) {
    const std::vector<float> mono = downmix(c.block, c.channels);
    ASSERT_EQ(mono.size(), c.mono.size()) << "channels " << c.channels;
    for (size_t i = 0; i < mono.size(); ++i) EXPECT_FLOAT_EQ(mono[i], c.mono[i]) << i;
  }
}

TEST(ProcessSamples, LevelIsScaledRmsOfTheLatestBlockCappedAtOne) {
  struct Case {
    std::vector<float> block;
    float level;
  };
  const Case cases[] = {
      {std::vector<float>(480, 0.05f), 0.5f},
      {{0.5f, -0.5f, 0.5f, -0.5f}, 1.0f},
      {{0.1f, -0.1f}, 1.0f},
      {std::vector<float>(480, 0.0f), 0.0f},
      {{0.03f, -0.04f}, 0.35355339f},  // sqrt(0.00125) * 10
  };
  for (const Case& c : cases) {
    SampleBuffer samples;
    LevelCell level;
    level.value = 0.77f;
    process_samples(c.block, 1, samples, level, 1'000'000);
    EXPECT_NEAR(level.value, c.level, 1e-6) << c.block.size();
    EXPECT_EQ(samples.data.size(), c.block.size());
  }
}

TEST(ProcessSamples, EmptyBlockAndZeroChannelsChangeNothing) {
  SampleBuffer samples;
  samples.data = {0.1f};
  LevelCell level;
  level.value = 0.42f;
  process_samples({}, 2, samples, level, 100);
  const std::vector<float> block{0.9f, 0.9f};
  process_samples(block, 0, samples, level, 100);
  EXPECT_EQ(level.value, 0.42f);
  EXPECT_EQ(samples.data, std::vector<float>{0.1f});
}

TEST(ProcessSamples, KeepsExactlyCapSamplesAndStillMeasuresDroppedBlocks) {
  SampleBuffer samples;
  LevelCell level;
  const std::vector<float> first(6, 0.01f), crossing{0.02f, 0.02f, 0.03f, 0.03f, 0.04f, 0.04f};
  process_samples(first, 2, samples, level, 5);  // 3 mono samples
  process_samples(crossing, 2, samples, level, 5);
  EXPECT_EQ(samples.data, (std::vector<float>{0.01f, 0.01f, 0.01f, 0.02f, 0.03f}));

  const std::vector<float> loud(4, 0.5f);
  process_samples(loud, 2, samples, level, 5);
  EXPECT_EQ(samples.data.size(), 5u);
  EXPECT_EQ(level.value, 1.0f);
}

TEST(Quantize, ClampsScalesTruncatesAndZeroesNaN) {
  struct Case {
    float in;
    int16_t out;
  };
  const Case cases[] = {
      {0.0f, 0},
      {1.0f, 32767},
      {-1.0f, -32767},
      {0.99999f, 32766},
      {1.5f, 32767},
      {-1.5f, -32767},
      {std::numeric_limits<float>::infinity(), 32767},
      {-std::numeric_limits<float>::infinity(), -32767},
      {0.6f, 19660},
      {-0.5f, -16383},  // toward zero, not down
      {std::numeric_limits<float>::quiet_NaN(), 0},
  };
  for (const Case& c : cases) EXPECT_EQ(quantize_sample(c.in), c.out) << c.in;
}

TEST(To16kHz, ResamplesLinearlyAndQuantizes) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* name;
    uint32_t rate;
    std::vector<float> in;
    std::vector<int16_t> out;
  };
  const Case cases[] = {
      {"24 kHz midpoint", 24000, {0.0f, 0.4f, 0.8f, 0.2f}, {0, 19660}},
      {"48 kHz picks x[3i]", 48000, {0.25f, 0.9f, 0.9f, 0.5f, 0.9f, 0.9f, 0.75f, 0.9f, 0.9f},
       {8191, 16383, 24575}},
      {"48 kHz drops a short tail", 48000, {0.25f, 0.9f, 0.9f, 0.5f, 0.9f}, {8191}},
      {"8 kHz midpoints, last repeated", 8000, {0.25f, 0.75f, -0.5f},
       {8191, 16383, 24575, 4095, -16383, -16383}},
      {"16 kHz passthrough", 16000, {0.25f, 1.0f, -1.0f, 1.5f, -1.5f, nan, 0.99999f},
       {8191, 32767, -32767, 32767, -32767, 0, 32766}},
      {"beyond full scale after interpolation", 32000, {1.5f, 1.5f, -2.0f, -2.0f}, {32767, -32767}},
      {"NaN at a kept position", 48000, {nan, 0.0f, 0.0f, 0.5f, 0.0f, 0.0f}, {0, 16383}},
      {"empty at 48 kHz", 48000, {}, {}},
      {"empty at 16 kHz", 16000, {}, {}},
      {"no rate", 0, {0.5f, 0.5f}, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(to_16khz_i16(c.in, c.rate), c.out) << c.name;
}

// The conversion written out plainly, one sample at a time.
std::vector<int16_t> plain_conversion(const std::vector<float>& x, uint32_t rate) {
  std::vector<float> y;
  if (rate == 16000) {
    y = x;
  } else {
    if (x.empty()) return {};
    const double ratio = rate / 16000.0;
    const uint64_t n = static_cast<uint64_t>(x.size() / ratio);
    for (uint64_t i = 0; i < n; ++i) {
      const double pos = i * ratio;
      const uint64_t k = static_cast<uint64_t>(pos);
      if (k + 1 < x.size()) {
        const float f = static_cast<float>(pos - k);
        y.push_back((1 - f) * x[k] + x[k + 1] * f);
      } else if (k < x.size()) {
        y.push_back(x[k]);
      }
    }
  }
  std::vector<int16_t> out;
  for (float v : y) {
    if (std::isnan(v)) {
      out.push_back(0);
      continue;
    }
    const long q = static_cast<long>(std::clamp(v, -1.0f, 1.0f) * 32767.0f);
    out.push_back(static_cast<int16_t>(std::clamp(q, -32768L, 32767L)));
  }
  return out;
}

TEST(To16kHz, MatchesThePlainConversionOnLongNoisyBuffersAtCommonAndOddRates) {
  std::mt19937 random(7);
  std::uniform_real_distribution<float> value(-1.3f, 1.3f);
  std::vector<float> x(10007);
  for (float& v : x) v = value(random);
  const float specials[] = {std::numeric_limits<float>::quiet_NaN(),
                            std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity(), 1.0f, -1.0f, 0.99999f, -0.0f};
  for (size_t i = 0; i < x.size(); i += 97) x[i] = specials[(i / 97) % std::size(specials)];

  for (uint32_t rate : {1000u, 8000u, 11025u, 16000u, 16001u, 22050u, 24000u, 32000u, 44100u,
                        48000u, 96000u, 192000u}) {
    for (size_t length : {x.size(), size_t{5}, size_t{1}}) {
      const std::vector<float> in(x.begin(), x.begin() + length);
      EXPECT_EQ(to_16khz_i16(in, rate), plain_conversion(in, rate)) << rate << " Hz, " << length;
    }
  }
}

TEST(To16kHz, LengthFollowsTheRateRatioOverTwoMinutes) {
  // 44.1 kHz positions are not whole numbers; they must not drift over a long recording.
  const std::vector<float> in(44100 * 120, 0.25f);
  const std::vector<int16_t> out = to_16khz_i16(in, 44100);
  EXPECT_EQ(out.size(), 16000u * 120);
  EXPECT_EQ(out.back(), 8191);
}

}  // namespace
}  // namespace hq
