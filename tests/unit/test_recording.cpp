// The recording controller's refusals and failures, over a scripted device and permission probe.
// The event order of real recordings is tested with PulseAudio in tests/integration.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "audio/capture.h"
#include "audio/sound_cues.h"
#include "main/commands.h"
#include "main/hotkey.h"
#include "main/permissions.h"
#include "main/recording.h"
#include "support/fake_audio_backend.h"
#include "support/fake_hotkey_registrar.h"
#include "support/fake_shell.h"
#include "support/recording_start.h"
#include "support/temp_dir.h"
#include "support/test_platform.h"

namespace hq {

namespace {

using testing::FakeAudioBackend;
using testing::FakeShell;

struct Fixture {
  // Without `mic` the platform has no permission probe.
  explicit Fixture(std::optional<PermissionState> mic = std::nullopt) {
    PlatformServices services = os.services();
    if (mic) {
      os.permissions->microphone = *mic;
      probe = os.permissions;
    } else {
      services.permissions.reset();
    }
    app = std::make_shared<App>(shell, AppSettings{}, std::move(services));
    app->state.resource_dir.set(std::filesystem::path("/opt/hushquill"));
  }
  // The level poller holds a copy of the handle and talks to the shell until it ends.
  ~Fixture() {
    (void)stop_recording_inner(app);
    while (app.use_count() > 1) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }

  FakeShell shell;
  testing::TestPlatform os;
  FakeAudioBackend* const backend = os.audio;
  testing::TestPermissionProbe* probe = nullptr;
  testing::FakeHotkeyRegistrar* const hotkeys = os.hotkeys;
  testing::TestSoundCues* const cues = os.sound_cues;
  AppHandle app;
};

// A command's answer, through the real command table.
struct CommandAnswer {
  bool ok = false;
  Json value;
};
CommandAnswer run_command(const AppHandle& app, const std::string& name) {
  CommandAnswer answer;
  EXPECT_TRUE(dispatch_command(app, name, Json::object(), [&](bool ok, const Json& value) {
    answer = {ok, value};
  }));
  return answer;
}

class RecordingController : public ::testing::Test {
 protected:
  hq::testing::RecordingConfigRoot config_root;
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
    const Status started = testing::start_and_wait(f.app);
    EXPECT_EQ(started ? "" : started.error(), c.error);
    EXPECT_EQ(f.app->state.is_recording.get(), c.error.empty());
    EXPECT_EQ(f.backend->devices_asked, c.error.empty() ? 1 : 0);
    if (f.probe) {
      EXPECT_EQ(std::count(f.probe->calls.begin(), f.probe->calls.end(), "request microphone"),
                c.requests);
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
    const Status started = testing::start_and_wait(f->app);
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error(),
              f == &no_device ? "No input device available" : "No input config: No such entity");
    EXPECT_FALSE(f->app->state.is_recording.get());
    EXPECT_EQ(f->app->state.audio_handle.get(), nullptr);
    EXPECT_TRUE(f->shell.events().empty());
  }
}

TEST_F(RecordingController, StartWhileTranscribingIsRefusedWithoutTouchingTheMicrophone) {
  Fixture f;
  f.app->state.is_transcribing.set(true);
  const Status started = testing::start_and_wait(f.app);
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(), "Transcription is still in progress.");
  EXPECT_EQ(f.backend->devices_asked, 0);
  EXPECT_TRUE(f.shell.events().empty());
  // A stop meanwhile does nothing either.
  EXPECT_TRUE(stop_recording_inner(f.app));
  EXPECT_TRUE(f.app->state.is_transcribing.get());
}

// Without a file for the chosen model the press is refused at once, saying where to get one;
// nothing starts: no microphone, no cue, no event. A file in the program's own models folder, or
// an empty file in the user's, is enough to start (the job reports what is wrong with it).
TEST(RecordingWithoutModel, IsRefusedAtTheStartWithWhereToGetOne) {
  const std::string none =
      "No speech model is installed. Download one in Settings > Models to start dictating.";
  const std::string other =
      "Model 'tiny.en' is not installed. Download it in Settings > Models, or choose an installed "
      "model.";
  struct Case {
    std::string name;
    std::vector<std::string> user_files;
    std::vector<std::string> resource_files;
    std::string error;  // empty: starts
  };
  const Case cases[] = {
      {"nothing installed", {}, {}, none},
      {"a download in progress", {"ggml-tiny.en.bin.tmp"}, {}, none},
      {"another model", {"ggml-base.bin"}, {}, other},
      {"a model outside the catalogue", {"ggml-custom.bin"}, {}, none},
      {"the chosen one", {"ggml-tiny.en.bin"}, {}, ""},
      {"shipped with the program", {}, {"ggml-tiny.en.bin"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    hq::testing::TempConfigRoot root;
    hq::testing::TempDir resources;
    for (const auto& file : c.user_files) {
      std::filesystem::create_directories(root.path() / "models");
      std::ofstream(root.path() / "models" / file);
    }
    for (const auto& file : c.resource_files) {
      std::filesystem::create_directories(resources.path() / "models");
      std::ofstream(resources.path() / "models" / file);
    }
    Fixture f;
    f.app->state.resource_dir.set(resources.path());
    const Status started = testing::start_and_wait(f.app);
    EXPECT_EQ(started ? "" : started.error(), c.error);
    EXPECT_EQ(f.app->state.is_recording.get(), c.error.empty());
    if (!c.error.empty()) {
      EXPECT_EQ(f.backend->devices_asked, 0);
      EXPECT_TRUE(f.cues->take().empty());
      EXPECT_TRUE(f.shell.events().empty());
    }
  }
}

TEST_F(RecordingController, StopWithoutHandleFailsAfterClearingTheFlagAndKeepsTheLength) {
  Fixture f;
  f.app->state.is_recording.set(true);
  f.app->state.recording_started_at.set(std::chrono::steady_clock::now() - std::chrono::seconds(2));
  const Status stopped = stop_recording_inner(f.app);
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error(), "Recording handle was missing.");
  EXPECT_FALSE(f.app->state.is_recording.get());
  EXPECT_NEAR(f.app->state.last_recording_secs.get(), 2.0, 0.5);
  EXPECT_TRUE(f.shell.events().empty());
}

TEST_F(RecordingController, CommandsAnswerNull) {
  Fixture f;
  ASSERT_TRUE(testing::start_and_wait(f.app));
  const CommandAnswer stopped = run_command(f.app, "stop_recording");
  ASSERT_TRUE(stopped.ok);
  EXPECT_TRUE(stopped.value.is_null());
  EXPECT_EQ(to_json(RecordingStatus{false, 1.5}).dump(), R"({"isRecording":false,"duration":1.5})");
}

TEST_F(RecordingController, AStartWaitingForTheServerHoldsNothingUpAndTakesLaterPresses) {
  struct Case {
    Status (*meanwhile)(const AppHandle&);  // a stop or cancel while the start waits; or none
    std::vector<std::string> statuses;
    bool recording;
  };
  const Case cases[] = {
      {nullptr, {"Recording started."}, true},
      {stop_recording_inner,
       {"Recording started.", "Recording was too short to transcribe."},
       false},
      {cancel_recording_inner, {"Recording started.", "Recording cancelled."}, false},
  };
  for (const Case& c : cases) {
    Fixture f;
    f.backend->unanswered = true;
    std::mutex mutex;
    std::vector<Status> outcomes;
    auto record = [&](const Status& started) {
      std::lock_guard lock(mutex);
      outcomes.push_back(started);
    };
    start_recording_inner(f.app, record);  // returns while the device is still being asked
    start_recording_inner(f.app, record);  // joins the waiting start
    EXPECT_TRUE(recording_or_starting(f.app->state));
    EXPECT_FALSE(f.app->state.is_recording.get());
    if (c.meanwhile) {
      EXPECT_TRUE(c.meanwhile(f.app));
    }
    EXPECT_TRUE(f.shell.events().empty());
    EXPECT_TRUE(outcomes.empty());

    f.backend->unanswered = false;
    ASSERT_TRUE(f.shell.wait_for([&](const std::vector<testing::RecordedEvent>& events) {
      return std::count_if(events.begin(), events.end(), [](const auto& e) {
               return e.name == "app-status";
             }) == static_cast<long>(c.statuses.size());
    }));
    std::vector<std::string> statuses;
    for (const auto& e : f.shell.events_named("app-status"))
      statuses.push_back(e.payload.at("message"));
    EXPECT_EQ(statuses, c.statuses);
    EXPECT_EQ(f.app->state.is_recording.get(), c.recording);
    EXPECT_FALSE(recording_or_starting(f.app->state) && !c.recording);
    EXPECT_EQ(f.backend->devices_asked, 1);
    // The waiting callers hear the outcome right after the start's own events.
    auto answered = [&] {
      std::lock_guard lock(mutex);
      return outcomes.size();
    };
    for (int i = 0; i < 1000 && answered() < 2; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    std::lock_guard lock(mutex);
    ASSERT_EQ(outcomes.size(), 2u);
    EXPECT_TRUE(outcomes[0] && outcomes[1]);
  }
}

TEST(LevelPayload, PrintsTheShortestDecimalOfTheFloat) {
  const std::pair<float, const char*> cases[] = {
      {0.0f, "0.0"},    {1.0f, "1.0"},           {0.1f, "0.1"},
      {0.5f, "0.5"},    {0.25f, "0.25"},         {1.0f / 3, "0.33333334"},
      {1e-7f, "1e-07"}, {0.123456f, "0.123456"},
  };
  for (const auto& [level, text] : cases) EXPECT_EQ(level_json(level).dump(), text) << level;
}

TEST_F(RecordingController, CancelEndsTheCaptureAndKeepsNothing) {
  Fixture f;
  f.backend->f32_blocks.assign(10, std::vector<float>(1600, 0.25f));
  ASSERT_TRUE(testing::start_and_wait(f.app));
  ASSERT_TRUE(f.backend->wait_until_delivered());
  std::this_thread::sleep_for(std::chrono::milliseconds(400));  // long enough to transcribe
  f.shell.clear_events();

  const CommandAnswer cancelled = run_command(f.app, "cancel_recording");
  ASSERT_TRUE(cancelled.ok);
  EXPECT_TRUE(cancelled.value.is_null());
  EXPECT_FALSE(f.app->state.is_recording.get());
  EXPECT_FALSE(f.app->state.is_transcribing.get());
  EXPECT_FALSE(f.app->state.pending_samples.get().has_value());
  EXPECT_EQ(f.app->state.audio_handle.get(), nullptr);
  EXPECT_EQ(f.backend->streams_released, 1);
  EXPECT_NEAR(f.app->state.last_recording_secs.get(), 0.4, 0.3);

  std::vector<std::string> seen;
  for (const auto& e : f.shell.events())
    if (e.name != "audio-level") seen.push_back(e.name + " " + e.payload.value("message", ""));
  EXPECT_EQ(seen, (std::vector<std::string>{"recording-status ", "app-status Recording cancelled.",
                                            "mode-choice "}));
  EXPECT_FALSE(f.shell.events_named("recording-status").at(0).payload.at("isRecording"));
  EXPECT_EQ(f.shell.events_named("app-status").at(0).payload.at("state"), "idle");

  // A new recording starts normally afterwards.
  ASSERT_TRUE(testing::start_and_wait(f.app));
  EXPECT_TRUE(f.app->state.is_recording.get());
}

TEST_F(RecordingController, CancelWithoutRecordingChangesNothing) {
  Fixture idle;
  Fixture transcribing;
  transcribing.app->state.is_transcribing.set(true);
  for (auto* f : {&idle, &transcribing}) {
    EXPECT_TRUE(cancel_recording_inner(f->app));
    EXPECT_TRUE(f->shell.events().empty());
  }
  EXPECT_TRUE(transcribing.app->state.is_transcribing.get());
}

TEST_F(RecordingController, EscapeIsHeldOnlyWhileRecordingAndCancels) {
  const HotKey escape{0, Key::Escape};
  Fixture f;
  EXPECT_TRUE(f.hotkeys->held().empty());
  ASSERT_TRUE(testing::start_and_wait(f.app));
  EXPECT_EQ(f.hotkeys->held(), std::vector<HotKey>{escape});
  f.hotkeys->fire(escape, KeyState::Pressed);
  EXPECT_FALSE(f.app->state.is_recording.get());
  EXPECT_EQ(f.shell.events_named("app-status").back().payload.at("message"),
            "Recording cancelled.");
  EXPECT_TRUE(f.hotkeys->held().empty());

  // A stop lets it go too; in hold mode the shortcut's modifiers are down, so Escape is also
  // taken with them.
  AppSettings hold;
  hold.hotkey_mode = HotkeyMode::Hold;
  f.app->state.settings.set(hold);
  ASSERT_TRUE(testing::start_and_wait(f.app));
  EXPECT_EQ(f.hotkeys->held(),
            (std::vector<HotKey>{escape, HotKey{mods::kControl | mods::kShift, Key::Escape}}));
  ASSERT_TRUE(stop_recording_inner(f.app));
  EXPECT_TRUE(f.hotkeys->held().empty());

  // Never when the user's own shortcut is on Escape.
  AppSettings on_escape;
  on_escape.hotkey = "Shift+Escape";
  f.app->state.settings.set(on_escape);
  ASSERT_TRUE(testing::start_and_wait(f.app));
  EXPECT_TRUE(f.hotkeys->held().empty());
}

TEST_F(RecordingController, SoundCuesFollowTheRecordingUnlessTurnedOff) {
  Fixture f;
  ASSERT_TRUE(testing::start_and_wait(f.app));
  ASSERT_TRUE(stop_recording_inner(f.app));  // too short, still a stop
  ASSERT_TRUE(testing::start_and_wait(f.app));
  ASSERT_TRUE(cancel_recording_inner(f.app));
  EXPECT_EQ(f.cues->take(),
            (std::vector<std::string>{"hushquill-start.wav", "hushquill-stop.wav",
                                      "hushquill-start.wav", "hushquill-cancel.wav"}));
  // A start that fails after its cue gets the failure cue.
  f.backend->device.reset();
  EXPECT_FALSE(testing::start_and_wait(f.app));
  EXPECT_EQ(f.cues->take(),
            (std::vector<std::string>{"hushquill-start.wav", "hushquill-cancel.wav"}));

  f.backend->device = InputDevice{"fake-mic"};
  AppSettings quiet;
  quiet.sound_cues = false;
  f.app->state.settings.set(quiet);
  ASSERT_TRUE(testing::start_and_wait(f.app));
  ASSERT_TRUE(cancel_recording_inner(f.app));
  EXPECT_TRUE(f.cues->take().empty());
}

TEST_F(RecordingController, AMissingChosenMicrophoneFallsBackToTheDefaultAndSaysSo) {
  Fixture f;
  AppSettings chosen;
  chosen.input_device = "usb-headset";
  f.app->state.settings.set(chosen);
  ASSERT_TRUE(testing::start_and_wait(f.app));
  EXPECT_TRUE(f.app->state.is_recording.get());
  const auto status = f.shell.events_named("app-status").back().payload;
  EXPECT_EQ(status.at("state"), "recording");
  EXPECT_EQ(status.at("message"),
            "Microphone 'usb-headset' is not available; using the default microphone.");
  ASSERT_TRUE(stop_recording_inner(f.app));

  // A name of any length is the user's setting: a megabyte one is shown and logged shortened.
  chosen.input_device = std::string(1 << 20, 'x');
  f.app->state.settings.set(chosen);
  ASSERT_TRUE(testing::start_and_wait(f.app));
  EXPECT_EQ(f.shell.events_named("app-status").back().payload.at("message"),
            "Microphone '" + std::string(64, 'x') +
                "\u2026 (1048576 bytes)' is not available; using the default microphone.");
}

// Each piece the live transcription finishes reaches the pill as "live-transcript", only while
// its own recording runs and the setting is on.
TEST_F(RecordingController, LiveWordsGoOutPerPieceOnlyDuringTheirRecording) {
  Fixture f;
  const auto live_words = [&] {
    std::vector<std::string> texts;
    for (const auto& e : f.shell.events_named("live-transcript")) texts.push_back(e.payload.at("text"));
    return texts;
  };
  ASSERT_TRUE(testing::start_and_wait(f.app));
  const auto tell = live_words_listener(f.app, f.app->state.audio_handle.get());
  tell("Hello there.");
  tell("Hello there. Second phrase");
  EXPECT_EQ(live_words(), (std::vector<std::string>{"Hello there.", "Hello there. Second phrase"}));

  AppSettings hidden;
  hidden.show_live_words = false;
  f.app->state.settings.set(hidden);
  tell("Hello there. Second phrase. Third");
  EXPECT_EQ(live_words().size(), 2u);
  f.app->state.settings.set(AppSettings{});

  // A piece that finishes after the cancel, or during the next recording, stays unseen.
  ASSERT_TRUE(cancel_recording_inner(f.app));
  tell("late");
  ASSERT_TRUE(testing::start_and_wait(f.app));
  tell("late");
  EXPECT_EQ(live_words().size(), 2u);
}

}  // namespace
}  // namespace hq
