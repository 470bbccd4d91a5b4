// Recordings that end by themselves: the length limit and stop on silence, over a scripted
// device; and the live 16 kHz stream the watch listens to.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

#include "audio/capture.h"
#include "audio/conditioning.h"
#include "audio/stream_resampler.h"
#include "main/recording.h"
#include "main/recording_watch.h"
#include "support/recording_start.h"
#include "support/fake_audio_backend.h"
#include "support/fake_shell.h"
#include "support/temp_dir.h"

namespace hq {

namespace {

using testing::FakeAudioBackend;
using testing::FakeShell;

constexpr uint32_t kDeviceRate = 48000;

// Blocks of 10 ms at 48 kHz: pieces of faint hiss and of voiced syllables, alternating, starting
// with hiss.
std::vector<std::vector<float>> blocks(const std::vector<double>& pieces_secs) {
  std::vector<float> x;
  uint32_t seed = 7;
  bool buzz = false;
  for (double secs : pieces_secs) {
    const auto n = size_t(secs * kDeviceRate);
    for (size_t i = 0; i < n; ++i) {
      seed = seed * 1664525u + 1013904223u;
      float v = 0.002f * (float(seed >> 8) / float(1u << 24) - 0.5f);
      const double t = double(x.size()) / kDeviceRate;
      // Syllables: 180 ms of voice, 70 ms of pause.
      if (buzz && std::fmod(t, 0.25) < 0.18) {
        for (int h = 1; h <= 12; ++h) v += 0.25f / h * float(std::sin(2 * M_PI * 180.0 * h * t));
      }
      x.push_back(v);
    }
    buzz = !buzz;
  }
  std::vector<std::vector<float>> out;
  for (size_t at = 0; at < x.size(); at += kDeviceRate / 100)
    out.emplace_back(x.begin() + at, x.begin() + std::min(x.size(), at + kDeviceRate / 100));
  return out;
}

struct WatchCase {
  const char* name;
  std::vector<double> pieces_secs;
  RecordingLimits limits;
  double elapsed_secs;
  AutoStop expected;
};

void PrintTo(const WatchCase& c, std::ostream* out) {
  *out << c.name;
}

class Watch : public ::testing::TestWithParam<WatchCase> {};

TEST_P(Watch, DecidesWhetherTheRecordingEnds) {
  const WatchCase& c = GetParam();
  FakeAudioBackend device({1, kDeviceRate, SampleFormat::F32});
  device.f32_blocks = blocks(c.pieces_secs);
  auto handle = start_capture(device, c.limits.max_secs + kLimitSlackSecs);
  ASSERT_TRUE(handle);
  ASSERT_TRUE(device.wait_until_delivered());
  RecordingWatch watch(handle.value(), c.limits);
  EXPECT_EQ(watch.check(c.elapsed_secs), c.expected);
  handle.value()->stop_and_get_samples();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Watch,
    ::testing::Values(
        WatchCase{"SpeechThenSilenceStops", {0.5, 1.0, 2.2}, {120, 2}, 3.7, AutoStop::Silence},
        WatchCase{"SpeechThenShorterSilenceGoesOn", {0.5, 1.0, 1.0}, {120, 2}, 2.5, AutoStop::None},
        WatchCase{"SilenceBeforeAnySpeechNeverStops", {6.0}, {120, 1}, 6.0, AutoStop::None},
        WatchCase{"StopOnSilenceOff", {0.5, 1.0, 5.0}, {120, 0}, 6.5, AutoStop::None},
        WatchCase{"LimitReachedBySamples", {10.0}, {10, 0}, 9.0, AutoStop::Limit},
        WatchCase{"LimitReachedByTheClock", {1.0}, {10, 0}, 10.0, AutoStop::Limit},
        WatchCase{"BelowTheLimit", {1.0}, {10, 0}, 9.9, AutoStop::None}),
    [](const ::testing::TestParamInfo<WatchCase>& info) { return info.param.name; });

TEST(Watch, LimitMessageSaysMinutesOrSeconds) {
  EXPECT_EQ(limit_reached_message(120), "Recording reached the 2-minute limit.");
  EXPECT_EQ(limit_reached_message(900), "Recording reached the 15-minute limit.");
  EXPECT_EQ(limit_reached_message(90), "Recording reached the 90-second limit.");
  // The warning comes 10 s ahead, or halfway through a limit shorter than 20 s.
  EXPECT_EQ(limit_warning_message(120), "Recording stops at the 2-minute limit in 10 seconds.");
  EXPECT_EQ(limit_warning_message(10), "Recording stops at the 10-second limit in 5 seconds.");
  EXPECT_EQ(limit_warning_lead_secs(15), 7u);
}

// The controller end to end over the fakes: a recording that reaches its limit ends as if
// stopped, with the limit's message before the usual ones.
TEST(Watch, RecordingAtItsLimitStopsWithTheMessageFirst) {
  hq::testing::RecordingConfigRoot root;
  FakeShell shell;
  PlatformServices services;
  auto audio = std::make_unique<FakeAudioBackend>(InputConfig{1, kDeviceRate, SampleFormat::F32});
  audio->f32_blocks = blocks({11.0});
  services.audio = std::move(audio);
  AppSettings settings;
  settings.max_recording_secs = 10;
  auto app = std::make_shared<App>(shell, settings, std::move(services));

  ASSERT_TRUE(testing::start_and_wait(app));
  ASSERT_TRUE(shell.wait_for([](const std::vector<testing::RecordedEvent>& events) {
    return std::count_if(events.begin(), events.end(), [](const testing::RecordedEvent& e) {
             return e.name == "app-status";
           }) == 3;
  })) << "the recording did not stop by itself";
  EXPECT_FALSE(app->state.is_recording.get());

  // The fake device delivers its 11 s at once, so by the clock the recording is short (or, on a
  // slow build under load, just long enough to be transcribed); what matters here is the order:
  // the limit's message, then the stop as a press would make it.
  std::vector<std::string> seen;
  for (const auto& e : shell.events()) {
    if (e.name == "recording-status")
      seen.push_back(e.payload["isRecording"] ? "started" : "stopped");
    if (e.name == "app-status") seen.push_back(e.payload["message"].get<std::string>());
  }
  ASSERT_GE(seen.size(), 5u);
  EXPECT_EQ(std::vector<std::string>(seen.begin(), seen.begin() + 4),
            (std::vector<std::string>{"started", "Recording started.",
                                      "Recording reached the 10-second limit.", "stopped"}));
  EXPECT_THAT(seen[4], ::testing::AnyOf("Recording was too short to transcribe.",
                                        "Transcribing audio..."));

  while (app.use_count() > 1) std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

// The live stream is the final conversion, sample for sample, whatever the pieces.
TEST(StreamResampler, MatchesTheFinalConversion) {
  for (const uint32_t rate : {44100u, 48000u, 16000u, 8000u}) {
    std::vector<float> x(rate / 2);
    for (size_t i = 0; i < x.size(); ++i)
      x[i] = 0.6f * float(std::sin(0.01 * double(i * i % 7919)));
    const std::vector<int16_t> expected = to_16khz_i16(x, rate);

    StreamResampler live(rate);
    std::vector<int16_t> got;
    size_t at = 0, piece = 1;
    while (at < x.size()) {
      const size_t n = std::min(piece, x.size() - at);
      for (float y : live.push(std::span<const float>(x.data() + at, n)))
        got.push_back(quantize_sample(y));
      at += n;
      piece = piece * 3 % 1021 + 1;
    }
    SCOPED_TRACE(rate);
    // Only the last one or two samples (two when going up from 8 kHz) may wait for an input
    // that never comes.
    ASSERT_GE(got.size() + 2, expected.size());
    ASSERT_LE(got.size(), expected.size());
    EXPECT_TRUE(std::equal(got.begin(), got.end(), expected.begin()));
    EXPECT_EQ(live.produced(), got.size());
  }
}

}  // namespace
}  // namespace hq
