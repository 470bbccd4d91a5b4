// start_capture and AudioHandle over a scripted device: format choice, errors, the cap, the
// stop protocol. The real PulseAudio layer is tested in tests/integration.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "audio/capture.h"
#include "support/fake_audio_backend.h"

namespace hq {
namespace {

using testing::FakeAudioBackend;
using namespace std::chrono_literals;

bool stops_running_within(const AudioHandle& handle, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (handle.running() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(1ms);
  }
  return !handle.running();
}

TEST(StartCapture, FailsWithoutDeviceOrUsableConfig) {
  struct Case {
    const char* name;
    bool has_device;
    InputConfig config;
    const char* config_error;
    std::string error;
  };
  const Case cases[] = {
      {"no device", false, {1, 16000, SampleFormat::F32}, nullptr, "No input device available"},
      {"unreadable", true, {}, "No such entity", "No input config: No such entity"},
      {"no channels", true, {0, 48000, SampleFormat::F32}, nullptr,
       "No input config: the device has no channels"},
      {"no rate", true, {2, 0, SampleFormat::F32}, nullptr,
       "No input config: the device has no sample rate"},
  };
  for (const Case& c : cases) {
    FakeAudioBackend backend;
    if (!c.has_device) backend.device.reset();
    if (c.config_error) {
      backend.config = Error{c.config_error};
    } else {
      backend.config = c.config;
    }
    auto started = start_capture(backend, 120);
    ASSERT_FALSE(started) << c.name;
    EXPECT_EQ(started.error(), c.error) << c.name;
    EXPECT_EQ(backend.streams_built, 0) << c.name;
  }
}

TEST(StartCapture, SixteenBitDeviceRecordsTheSameAsAFloatDeviceWithTheSignalScaled) {
  std::vector<int16_t> i16(960);
  for (size_t i = 0; i < i16.size(); ++i) i16[i] = static_cast<int16_t>(static_cast<int>((i * 7919) % 65535) - 32767);
  std::vector<float> f32(i16.size());
  for (size_t i = 0; i < i16.size(); ++i) f32[i] = i16[i] / 32767.0f;

  auto record = [](FakeAudioBackend& backend) {
    auto started = start_capture(backend, 120);
    EXPECT_TRUE(started);
    EXPECT_TRUE(backend.wait_until_delivered());
    return started.value()->stop_and_get_samples();
  };
  FakeAudioBackend int_device({2, 48000, SampleFormat::I16});
  FakeAudioBackend float_device({2, 48000, SampleFormat::F32});
  int_device.i16_blocks = {i16, i16};
  float_device.f32_blocks = {f32, f32};

  const std::vector<int16_t> from_int = record(int_device);
  EXPECT_FALSE(int_device.built_float);
  EXPECT_EQ(from_int.size(), 960u / 2 * 2 / 3);
  EXPECT_EQ(from_int, record(float_device));
  EXPECT_TRUE(float_device.built_float);
}

TEST(StartCapture, OtherFormatsAreReadAsFloatAtTheDevicesOwnRateAndChannels) {
  FakeAudioBackend backend({6, 44100, SampleFormat::Other});
  auto started = start_capture(backend, 120);
  ASSERT_TRUE(started);
  started.value()->stop_and_get_samples();
  EXPECT_TRUE(backend.built_float);
  ASSERT_TRUE(backend.built_config);
  EXPECT_EQ(backend.built_config->channels, 6);
  EXPECT_EQ(backend.built_config->sample_rate, 44100u);
}

TEST(StartCapture, KeepsTheFirstMaxSecondsOfAudioAndReportsTheLevel) {
  FakeAudioBackend backend;  // mono 16 kHz
  std::vector<float> quiet(8000, 0.01f), loud(8000, 0.05f);
  backend.f32_blocks = {quiet, quiet, loud};  // 1.5 s
  auto started = start_capture(backend, 1);
  ASSERT_TRUE(started);
  ASSERT_TRUE(backend.wait_until_delivered());
  EXPECT_NEAR(started.value()->get_level(), 0.5f, 1e-4);  // from the dropped block
  const std::vector<int16_t> samples = started.value()->stop_and_get_samples();
  ASSERT_EQ(samples.size(), 16000u);
  EXPECT_EQ(samples.back(), quantize_sample(0.01f));
}

TEST(StartCapture, StreamErrorsGoToStandardErrorAndKeepTheSamples) {
  FakeAudioBackend backend;
  backend.f32_blocks = {std::vector<float>(1600, 0.25f)};
  backend.stream_error = "Connection terminated";
  ::testing::internal::CaptureStderr();
  auto started = start_capture(backend, 120);
  ASSERT_TRUE(started);
  ASSERT_TRUE(backend.wait_until_delivered());
  const std::vector<int16_t> samples = started.value()->stop_and_get_samples();
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "Audio stream error: Connection terminated\n");
  EXPECT_EQ(samples, std::vector<int16_t>(1600, 8191));
}

TEST(StartCapture, StreamThatCannotBeBuiltOrStartedLeavesAnEmptyHandleThatStops) {
  struct Case {
    bool build_fails;
    std::string stderr_line;
  };
  const Case cases[] = {
      {true, "Audio capture thread error: Failed to build stream: device busy\n"},
      {false, "Audio capture thread error: Failed to start stream: device busy\n"},
  };
  for (const Case& c : cases) {
    FakeAudioBackend backend;
    (c.build_fails ? backend.build_error : backend.play_error) = "device busy";
    backend.f32_blocks = {std::vector<float>(160, 0.5f)};
    ::testing::internal::CaptureStderr();
    auto started = start_capture(backend, 120);
    ASSERT_TRUE(started);
    EXPECT_TRUE(stops_running_within(*started.value(), 5s));
    EXPECT_TRUE(started.value()->stop_and_get_samples().empty());
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.stderr_line);
    EXPECT_EQ(backend.streams_released, backend.streams_built);
  }
}

TEST(StopAndGetSamples, ReturnsOnlyAfterTheStreamIsReleasedAndTheThreadHasEnded) {
  FakeAudioBackend backend;
  backend.f32_blocks.assign(50, std::vector<float>(160, 0.1f));
  auto started = start_capture(backend, 120);
  ASSERT_TRUE(started);
  const std::vector<int16_t> samples = started.value()->stop_and_get_samples();
  EXPECT_FALSE(started.value()->running());
  EXPECT_EQ(backend.streams_released, 1);
  // Stopping at once may cut the recording anywhere, but only at a block boundary.
  EXPECT_EQ(samples.size() % 160, 0u);
}

}  // namespace
}  // namespace hq
