// The recording controller's refusals and failures, over a scripted device and permission probe.
// The event order of real recordings is tested with PulseAudio in tests/integration.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "audio/capture.h"
#include "main/recording.h"
#include "permissions.h"
#include "support/fake_audio_backend.h"
#include "support/fake_shell.h"
#include "support/temp_dir.h"

namespace hq {

// Never reached here: no recording in these tests is long enough.
__attribute__((weak)) void run_transcription(AppHandle app) { app->state.is_transcribing.set(false); }

namespace {

using testing::FakeAudioBackend;
using testing::FakeShell;

class FakeProbe : public PermissionProbe {
 public:
  explicit FakeProbe(PermissionState mic) : mic_(mic) {}
  PermissionState microphone_authorization() override { return mic_; }
  PermissionState accessibility_authorization() override { return PermissionState::Granted; }
  void request_microphone_access() override { ++requests; }
  void open_settings_address(std::string_view) override {}
  int requests = 0;

 private:
  PermissionState mic_;
};

struct Fixture {
  explicit Fixture(std::optional<PermissionState> mic = std::nullopt) {
    PlatformServices services;
    auto audio = std::make_unique<FakeAudioBackend>();
    backend = audio.get();
    services.audio = std::move(audio);
    if (mic) {
      auto p = std::make_unique<FakeProbe>(*mic);
      probe = p.get();
      services.permissions = std::move(p);
    }
    app = std::make_shared<App>(shell, AppSettings{}, std::move(services));
  }
  // The level poller holds a copy of the handle and talks to the shell until it ends.
  ~Fixture() {
    (void)stop_recording_inner(app);
    while (app.use_count() > 1) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }

  FakeShell shell;
  FakeAudioBackend* backend = nullptr;
  FakeProbe* probe = nullptr;
  AppHandle app;
};

class RecordingController : public ::testing::Test {
 protected:
  hq::testing::TempConfigRoot config_root;
};

TEST_F(RecordingController, MicrophoneAuthorizationDecidesWhetherTheMicrophoneOpens) {
  const std::string denied =
      "Microphone access is denied. Please grant permission in System Settings > Privacy & "
      "Security > Microphone.";
  struct Case {
    std::optional<PermissionState> mic;
    std::string error;  // empty: starts
    int requests;
  };
  const Case cases[] = {
      {std::nullopt, "", 0},
      {PermissionState::Unsupported, "", 0},
      {PermissionState::Granted, "", 0},
      {PermissionState::NotDetermined,
       "Microphone permission requested. Please grant access and try again.", 1},
      {PermissionState::Denied, denied, 0},
  };
  for (const Case& c : cases) {
    Fixture f(c.mic);
    const Status started = start_recording_inner(f.app);
    EXPECT_EQ(started ? "" : started.error(), c.error);
    EXPECT_EQ(f.app->state.is_recording.get(), c.error.empty());
    EXPECT_EQ(f.backend->devices_asked, c.error.empty() ? 1 : 0);
    if (f.probe) {
      EXPECT_EQ(f.probe->requests, c.requests);
    }
    if (!c.error.empty()) {
      EXPECT_TRUE(f.shell.events().empty());
    }
  }
}

TEST_F(RecordingController, CaptureErrorsReachTheCallerUnchangedAndChangeNothing) {
  Fixture no_device;
  no_device.backend->device.reset();
  Fixture no_config;
  no_config.backend->config = Error{"No such entity"};
  for (auto* f : {&no_device, &no_config}) {
    const Result<Json> started = start_recording(f->app);
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error(), f == &no_device ? "No input device available"
                                               : "No input config: No such entity");
    EXPECT_FALSE(f->app->state.is_recording.get());
    EXPECT_EQ(f->app->state.audio_handle.get(), nullptr);
    EXPECT_TRUE(f->shell.events().empty());
  }
}

TEST_F(RecordingController, StartWhileTranscribingIsRefusedWithoutTouchingTheMicrophone) {
  Fixture f;
  f.app->state.is_transcribing.set(true);
  const Result<Json> started = start_recording(f.app);
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(), "Transcription is still in progress.");
  EXPECT_EQ(f.backend->devices_asked, 0);
  EXPECT_TRUE(f.shell.events().empty());
  // A stop meanwhile does nothing either.
  EXPECT_TRUE(stop_recording(f.app));
  EXPECT_TRUE(f.app->state.is_transcribing.get());
}

TEST_F(RecordingController, StopWithoutHandleFailsAfterClearingTheFlagAndKeepsTheLength) {
  Fixture f;
  f.app->state.is_recording.set(true);
  f.app->state.recording_started_at.set(std::chrono::steady_clock::now() - std::chrono::seconds(2));
  const Result<Json> stopped = stop_recording(f.app);
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error(), "Recording handle was missing.");
  EXPECT_FALSE(f.app->state.is_recording.get());
  EXPECT_NEAR(f.app->state.last_recording_secs.get(), 2.0, 0.5);
  EXPECT_TRUE(f.shell.events().empty());
}

TEST_F(RecordingController, CommandsAnswerNull) {
  Fixture f;
  const Result<Json> started = start_recording(f.app);
  ASSERT_TRUE(started);
  EXPECT_TRUE(started.value().is_null());
  const Result<Json> stopped = stop_recording(f.app);
  ASSERT_TRUE(stopped);
  EXPECT_TRUE(stopped.value().is_null());
  EXPECT_EQ(to_json(RecordingStatus{false, 1.5}).dump(), R"({"isRecording":false,"duration":1.5})");
}

TEST(LevelPayload, PrintsTheShortestDecimalOfTheFloat) {
  const std::pair<float, const char*> cases[] = {
      {0.0f, "0.0"},    {1.0f, "1.0"},           {0.1f, "0.1"},
      {0.5f, "0.5"},    {0.25f, "0.25"},         {1.0f / 3, "0.33333334"},
      {1e-7f, "1e-07"}, {0.123456f, "0.123456"},
  };
  for (const auto& [level, text] : cases) EXPECT_EQ(level_json(level).dump(), text) << level;
}

}  // namespace
}  // namespace hq
