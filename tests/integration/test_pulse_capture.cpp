// Microphone capture against a real PulseAudio server whose default source "hears" a spoken
// sentence: the 16 kHz recording must hold that sentence, whatever the source's format.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

#include "audio/capture.h"
#include "platform/linux/pulse_audio_backend.h"
#include "support/pulse_server.h"
#include "support/signal_match.h"

namespace hq {
namespace {

using namespace std::chrono_literals;
using testing::PulseServer;

constexpr const char* kSentence = "Quiet lanterns drift across the harbour.";

class PulseCaptureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    speech_ = testing::make_speech(folder_.path(), kSentence);
    ASSERT_GT(speech_.samples.size(), 16000u) << "espeak-ng or sox failed";
  }

  // Records while the sentence plays, with a little room on both sides.
  std::vector<int16_t> record_sentence(PulseServer& server) {
    auto capture = start_capture(*backend_, 120);
    EXPECT_TRUE(capture) << (capture ? "" : capture.error());
    if (!capture) return {};
    std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(server.play(speech_.wav));
    std::this_thread::sleep_for(200ms);
    return capture.value()->stop_and_get_samples();
  }

  testing::TempDir folder_;
  testing::Speech speech_;
  std::unique_ptr<AudioBackend> backend_ = make_pulse_audio_backend();
};

struct SourceFormat {
  const char* pulse_format;
  int rate;
  int channels;
  SampleFormat expected;
};

class CaptureFromSource : public PulseCaptureTest,
                          public ::testing::WithParamInterface<SourceFormat> {};

TEST_P(CaptureFromSource, RecordingHoldsTheSpokenSentence) {
  const SourceFormat& f = GetParam();
  PulseServer server;
  ASSERT_TRUE(server.start(f.pulse_format, f.rate, f.channels));

  const auto device = backend_->default_input_device();
  ASSERT_TRUE(device);
  EXPECT_EQ(device->name, "hq_mic");
  const auto config = backend_->default_input_config(*device);
  ASSERT_TRUE(config) << config.error();
  EXPECT_EQ(config.value().channels, f.channels);
  EXPECT_EQ(config.value().sample_rate, static_cast<uint32_t>(f.rate));
  EXPECT_EQ(config.value().format, f.expected);

  const std::vector<int16_t> recorded = record_sentence(server);
  EXPECT_GT(recorded.size(), speech_.samples.size());
  EXPECT_GE(testing::best_correlation(speech_.samples, recorded), 0.9);
}

INSTANTIATE_TEST_SUITE_P(Formats, CaptureFromSource,
                         ::testing::Values(SourceFormat{"s16le", 16000, 1, SampleFormat::I16},
                                           SourceFormat{"float32le", 48000, 2, SampleFormat::F32},
                                           SourceFormat{"s24le", 48000, 1, SampleFormat::Other},
                                           SourceFormat{"s32le", 44100, 2, SampleFormat::Other}),
                         [](const auto& info) {
                           return std::string(info.param.pulse_format) + "_" +
                                  std::to_string(info.param.rate) + "_" +
                                  std::to_string(info.param.channels) + "ch";
                         });

TEST_F(PulseCaptureTest, WithoutAServerThereIsNoInputDevice) {
  ::setenv("PULSE_SERVER", ("unix:" + (folder_.path() / "no-server").string()).c_str(), 1);
  const auto capture = start_capture(*backend_, 120);
  ASSERT_FALSE(capture);
  EXPECT_EQ(capture.error(), "No input device available");
}

TEST_F(PulseCaptureTest, ServerGoingAwayKeepsTheSamplesAndTheNextRecordingWorks) {
  PulseServer server;
  ASSERT_TRUE(server.start("s16le", 48000, 1));
  // Captured from here on: capturing flushes every stream, which would wait for the player.
  ::testing::internal::CaptureStderr();
  auto capture = start_capture(*backend_, 120);
  std::thread player([&] { server.play(speech_.wav); });  // fails when the server goes
  std::this_thread::sleep_for(1200ms);
  server.stop();
  std::this_thread::sleep_for(300ms);
  std::vector<int16_t> kept;
  if (capture) kept = capture.value()->stop_and_get_samples();
  player.join();
  const std::string errors = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(capture);
  EXPECT_NE(errors.find("Audio stream error: "), std::string::npos) << errors;
  // About 1.2 s were recorded before the server went.
  EXPECT_GT(kept.size(), 16000u * 8 / 10);
  EXPECT_LT(kept.size(), 16000u * 2);

  ASSERT_TRUE(server.start("s16le", 48000, 1));
  const std::vector<int16_t> recorded = record_sentence(server);
  EXPECT_GE(testing::best_correlation(speech_.samples, recorded), 0.9);
}

TEST_F(PulseCaptureTest, StoppingRightAfterStartingReturnsPromptly) {
  PulseServer server;
  ASSERT_TRUE(server.start("float32le", 48000, 2));
  auto capture = start_capture(*backend_, 120);
  ASSERT_TRUE(capture);
  const std::vector<int16_t> samples = capture.value()->stop_and_get_samples();
  // The stop did not wait for the recording to fill up: it returned with what little there was.
  EXPECT_LT(samples.size(), 16000u / 2);
  EXPECT_FALSE(capture.value()->running());
}

// The index of the server's newest client: every connection takes the next one. Asking takes
// one too (pactl's own).
int newest_client_index() {
  const std::string listed = testing::run_command("pactl list clients short");
  int newest = -1;
  size_t pos = 0;
  while (pos < listed.size()) {
    newest = std::max(newest, std::atoi(listed.c_str() + pos));
    pos = listed.find('\n', pos);
    if (pos == std::string::npos) break;
    ++pos;
  }
  return newest;
}

TEST_F(PulseCaptureTest, ARecordingTalksToTheServerOverOneConnection) {
  PulseServer server;
  ASSERT_TRUE(server.start("s16le", 48000, 1));
  // The default microphone, and a chosen one (the inputs are listed first).
  for (const std::optional<std::string> device : {std::optional<std::string>{}, {"hq_mic"}}) {
    SCOPED_TRACE(device.value_or("default"));
    const int before = newest_client_index();
    auto capture = start_capture(*backend_, 120, device);
    ASSERT_TRUE(capture) << capture.error();
    const int meanwhile = newest_client_index();
    capture.value()->stop_and_get_samples();
    ASSERT_GE(before, 0);
    // Between the two pactl clients: the recording's connections.
    EXPECT_EQ(meanwhile - before - 1, 1);
  }
}

}  // namespace
}  // namespace hq
