// The voice-activity detector's bookkeeping on synthetic signals: a voiced buzz (harmonics over
// the speech bands) on a faint hiss. Accuracy on real speech in noise is an integration test.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "audio/voice_activity.h"

namespace hq {
namespace {

constexpr uint64_t kRate = VoiceActivityDetector::kSampleRate;
constexpr uint64_t kFrame = VoiceActivityDetector::kFrameSamples;

uint64_t ms(uint64_t milliseconds) {
  return milliseconds * kRate / 1000;
}

// Pieces of hiss and buzz, in milliseconds, alternating, starting with hiss.
std::vector<float> signal(std::initializer_list<uint64_t> pieces_ms) {
  std::vector<float> x;
  uint32_t seed = 12345;
  bool buzz = false;
  for (uint64_t piece : pieces_ms) {
    for (uint64_t i = 0; i < ms(piece); ++i) {
      seed = seed * 1664525u + 1013904223u;
      float v = 0.01f * (float(seed >> 8) / float(1u << 24) - 0.5f);
      if (buzz) {
        const double t = double(x.size()) / kRate;
        for (int h = 1; h <= 15; ++h) v += 0.3f / h * float(std::sin(2 * M_PI * 200.0 * h * t));
      }
      x.push_back(v);
    }
    buzz = !buzz;
  }
  return x;
}

uint64_t distance(uint64_t a, uint64_t b) {
  return a > b ? a - b : b - a;
}

TEST(VoiceActivity, FindsBuzzAndMeasuresTheSilenceAfterIt) {
  VoiceActivityDetector detector;
  const std::vector<float> x = signal({1000, 1500, 2000});
  const std::vector<VoiceFrame> frames = detector.feed(x);

  ASSERT_EQ(frames.size(), x.size() / kFrame);
  for (size_t i = 0; i < frames.size(); ++i) {
    EXPECT_EQ(frames[i].begin, i * kFrame);
    EXPECT_EQ(frames[i].end, (i + 1) * kFrame);
  }
  ASSERT_EQ(detector.regions().size(), 1u);
  EXPECT_LE(distance(detector.regions()[0].begin, ms(1000)), ms(60));
  EXPECT_LE(distance(detector.regions()[0].end, ms(2500)), ms(60));
  EXPECT_TRUE(detector.speech_heard());
  EXPECT_FALSE(detector.in_speech());
  EXPECT_EQ(detector.non_speech_samples(), detector.samples_analysed() - detector.regions()[0].end);
  EXPECT_NEAR(detector.non_speech_secs(), 2.0, 0.07);
  // Frame decisions agree with the region: speech inside, none long after it.
  EXPECT_TRUE(frames[ms(1800) / kFrame].voiced);
  EXPECT_TRUE(frames[ms(1800) / kFrame].speech);
  EXPECT_FALSE(frames[ms(3500) / kFrame].speech);
}

// A recording's speaking time is its buzz (with the few frames of padding at each stretch's
// ends), not the hiss around it; 16-bit, as the job has it.
TEST(VoiceActivity, SpeechSecsCountsTheStretchesOfSpeechOnly) {
  auto as_16_bit = [](const std::vector<float>& x) {
    std::vector<int16_t> out;
    for (float v : x) out.push_back(int16_t(std::lround(std::clamp(v, -1.0f, 1.0f) * 32767)));
    return out;
  };
  EXPECT_EQ(speech_secs(as_16_bit(signal({120000}))), 0.0);
  EXPECT_NEAR(speech_secs(as_16_bit(signal({50000, 3000, 67000}))), 3.0, 0.25);
  EXPECT_NEAR(speech_secs(as_16_bit(signal({1000, 2000, 3000, 1500, 1000}))), 3.5, 0.3);
}

TEST(VoiceActivity, NothingHeardCountsFromTheStart) {
  VoiceActivityDetector detector;
  detector.feed(signal({3000}));
  EXPECT_FALSE(detector.speech_heard());
  EXPECT_EQ(detector.non_speech_samples(), ms(3000));
  EXPECT_TRUE(detector.regions().empty());
}

TEST(VoiceActivity, ShortGapsStayInsideLongGapsSplit) {
  struct Case {
    uint64_t gap_ms;
    size_t regions;
  };
  for (const Case c : {Case{200, 1}, Case{300, 1}, Case{700, 2}}) {
    VoiceActivityDetector detector;
    detector.feed(signal({800, 600, c.gap_ms, 600, 800}));
    EXPECT_EQ(detector.regions().size(), c.regions) << "gap " << c.gap_ms << " ms";
  }
}

TEST(VoiceActivity, AClickIsNotSpeech) {
  VoiceActivityDetector detector;
  detector.feed(signal({1000, 30, 1000}));
  EXPECT_FALSE(detector.speech_heard());
}

TEST(VoiceActivity, PiecesOfAnySizeGiveTheSameFramesAsOneFeed) {
  const std::vector<float> x = signal({700, 900, 500, 400, 600});
  VoiceActivityDetector whole;
  const std::vector<VoiceFrame> expected = whole.feed(x);

  VoiceActivityDetector pieces;
  std::vector<VoiceFrame> got;
  size_t at = 0;
  for (size_t n : {1u, 7u, 319u, 320u, 321u, 5000u}) {
    for (VoiceFrame f : pieces.feed(std::span<const float>(x.data() + at, n))) got.push_back(f);
    at += n;
  }
  for (VoiceFrame f : pieces.feed(std::span<const float>(x.data() + at, x.size() - at)))
    got.push_back(f);
  ASSERT_EQ(got.size(), expected.size());
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].voiced, expected[i].voiced) << i;
    EXPECT_EQ(got[i].speech, expected[i].speech) << i;
  }
  ASSERT_EQ(pieces.regions().size(), whole.regions().size());
  EXPECT_EQ(pieces.regions()[0].begin, whole.regions()[0].begin);

  // 16-bit samples are the same stream.
  std::vector<int16_t> i16(x.size());
  for (size_t i = 0; i < x.size(); ++i) i16[i] = int16_t(std::lround(x[i] * 32767.0f));
  VoiceActivityDetector from_i16;
  from_i16.feed(i16);
  ASSERT_EQ(from_i16.regions().size(), whole.regions().size());
  EXPECT_EQ(from_i16.regions()[1].end, whole.regions()[1].end);
}

TEST(VoiceActivity, DigitalSilenceAndGarbageAreNotSpeech) {
  VoiceActivityDetector detector;
  std::vector<float> x(ms(2000), 0.0f);
  for (size_t i = 0; i < x.size(); i += 97) x[i] = std::nanf("");
  detector.feed(x);
  EXPECT_FALSE(detector.speech_heard());
  // Then a faint hiss, the first sound the stream carries: it is the floor, not speech.
  detector.feed(signal({2000}));
  EXPECT_FALSE(detector.speech_heard());
}

TEST(VoiceActivity, ASteadyLoudNoiseIsLearntWithinTenSeconds) {
  VoiceActivityDetector detector;
  detector.feed(signal({1000, 10000}));  // a buzz that starts and never pauses
  ASSERT_EQ(detector.regions().size(), 1u);
  EXPECT_LT(detector.regions()[0].end, ms(10500));
  EXPECT_FALSE(detector.in_speech());
}

}  // namespace
}  // namespace hq
