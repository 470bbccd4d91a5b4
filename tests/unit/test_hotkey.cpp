// The accelerator grammar, register_hotkey over the test platform's registrar, and the shortcut
// handler driving the real recording controller. The X11 registrar itself is tested in
// tests/integration.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "main/hotkey.h"
#include "main/recording.h"
#include "store/paths.h"
#include "support/case_name.h"
#include "support/fake_hotkey_registrar.h"
#include "support/fake_shell.h"
#include "support/files.h"
#include "support/temp_dir.h"
#include "support/test_platform.h"

namespace hq {
namespace {

using testing::FakeHotkeyRegistrar;
using testing::FakeShell;

constexpr uint8_t kShift = mods::kShift, kCtrl = mods::kControl, kAlt = mods::kAlt,
                  kSuper = mods::kSuper;

struct GrammarCase {
  const char* text;
  std::optional<HotKey> expected;
};

std::ostream& operator<<(std::ostream& out, const GrammarCase& c) {
  return out << '"' << c.text << '"';
}

class Grammar : public ::testing::TestWithParam<GrammarCase> {};

TEST_P(Grammar, ParsesOrRefuses) {
  const auto parsed = parse_hotkey(GetParam().text);
  ASSERT_EQ(parsed.has_value(), GetParam().expected.has_value());
  if (parsed) {
    EXPECT_EQ(to_string(*parsed), to_string(*GetParam().expected));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Accelerators, Grammar,
    ::testing::Values(
        // The default is Control+Shift+Space off Apple.
        GrammarCase{"CommandOrControl+Shift+Space", HotKey{kCtrl | kShift, Key::Space}},
        GrammarCase{"cmdorctrl + shift + space", HotKey{kCtrl | kShift, Key::Space}},
        GrammarCase{"\tCOMMANDORCONTROL+SHIFT+SPACE ", HotKey{kCtrl | kShift, Key::Space}},
        GrammarCase{"F9", HotKey{0, Key::F9}}, GrammarCase{"  f13  ", HotKey{0, Key::F13}},
        GrammarCase{"Shift+Command+A", HotKey{kShift | kSuper, Key::KeyA}},
        GrammarCase{"Ctrl+Alt+Shift+Super+KeyK", HotKey{kCtrl | kAlt | kShift | kSuper, Key::KeyK}},
        GrammarCase{"Shift+Shift+A", HotKey{kShift, Key::KeyA}},
        // Short forms and code names of the vocabulary.
        GrammarCase{"Alt+1", HotKey{kAlt, Key::Digit1}},
        GrammarCase{"Alt+Digit1", HotKey{kAlt, Key::Digit1}},
        GrammarCase{"Ctrl+Up", HotKey{kCtrl, Key::ArrowUp}},
        GrammarCase{"Ctrl+arrowleft", HotKey{kCtrl, Key::ArrowLeft}},
        GrammarCase{"Ctrl+[", HotKey{kCtrl, Key::BracketLeft}},
        GrammarCase{"Ctrl+BracketRight", HotKey{kCtrl, Key::BracketRight}},
        GrammarCase{"Ctrl+/", HotKey{kCtrl, Key::Slash}},
        GrammarCase{"Ctrl+`", HotKey{kCtrl, Key::Backquote}},
        GrammarCase{"Ctrl+Num0", HotKey{kCtrl, Key::Numpad0}},
        GrammarCase{"Ctrl+NumpadAdd", HotKey{kCtrl, Key::NumpadAdd}},
        GrammarCase{"Ctrl+Esc", HotKey{kCtrl, Key::Escape}},
        GrammarCase{"Ctrl+PageDown", HotKey{kCtrl, Key::PageDown}},
        GrammarCase{"Ctrl+Enter", HotKey{kCtrl, Key::Enter}},
        GrammarCase{"Ctrl+Backspace", HotKey{kCtrl, Key::Backspace}},
        GrammarCase{"F24", HotKey{0, Key::F24}},
        GrammarCase{"VolumeUp", HotKey{0, Key::AudioVolumeUp}},
        GrammarCase{"MediaPlayPause", HotKey{0, Key::MediaPlayPause}},
        // Refusals.
        GrammarCase{"A+Shift", std::nullopt}, GrammarCase{"Shift", std::nullopt},
        GrammarCase{"Command+Shift+", std::nullopt}, GrammarCase{"Shift++A", std::nullopt},
        GrammarCase{"+A", std::nullopt}, GrammarCase{"", std::nullopt},
        GrammarCase{"   ", std::nullopt}, GrammarCase{"Hyper+Q", std::nullopt},
        GrammarCase{"Meta+Q", std::nullopt}, GrammarCase{"CommandOrControl+Return", std::nullopt},
        GrammarCase{"F25", std::nullopt}, GrammarCase{"Ctrl+KeyAA", std::nullopt},
        GrammarCase{"Ctrl+Shift+Sp ace", std::nullopt}),
    [](const auto& info) { return testing::case_name(info.index, info.param.text); });

TEST(Grammar, EveryModifierAlias) {
  const std::vector<std::pair<std::string, uint8_t>> aliases = {{"Shift", kShift},
                                                                {"Control", kCtrl},
                                                                {"Ctrl", kCtrl},
                                                                {"Alt", kAlt},
                                                                {"Option", kAlt},
                                                                {"Command", kSuper},
                                                                {"Cmd", kSuper},
                                                                {"Super", kSuper},
                                                                {"CommandOrControl", kCtrl},
                                                                {"CommandOrCtrl", kCtrl},
                                                                {"CmdOrCtrl", kCtrl},
                                                                {"CmdOrControl", kCtrl},
                                                                {"cmdorcontrol", kCtrl},
                                                                {"OPTION", kAlt}};
  for (const auto& [alias, bit] : aliases) {
    const auto parsed = parse_hotkey(alias + "+K");
    ASSERT_TRUE(parsed) << alias;
    EXPECT_EQ(parsed->modifiers, bit) << alias;
    EXPECT_EQ(parsed->key, Key::KeyK) << alias;
  }
}

// Every code name must lead back to its own key: an alias that shadowed a code name, or a
// duplicate entry, would make a key unreachable.
TEST(Grammar, EveryCodeNameParsesToItsKey) {
  const std::vector<Key> all = {
#define HQ_KEY(id, ...) Key::id,
#include "platform/keys.inc"
#undef HQ_KEY
  };
  for (Key key : all) {
    const std::string name(key_code_name(key));
    const auto parsed = parse_hotkey("Shift+" + name);
    ASSERT_TRUE(parsed) << name;
    EXPECT_EQ(parsed->key, key) << name;
  }
}

TEST(Grammar, SpellingsOfOneCombinationShareAnIdentity) {
  EXPECT_EQ(parse_hotkey("CommandOrControl+Shift+Space")->id(),
            parse_hotkey("shift + ctrl + SPACE")->id());
  EXPECT_NE(parse_hotkey("Ctrl+Shift+Space")->id(), parse_hotkey("Ctrl+Space")->id());
  EXPECT_NE(parse_hotkey("Ctrl+A")->id(), parse_hotkey("Ctrl+B")->id());
}

std::string app_log() {
  return testing::read_file(config_root() / "app.log");
}

struct HotkeyFixture : ::testing::Test {
  HotkeyFixture()
      : registrar(os.hotkeys), app(std::make_shared<App>(shell, AppSettings{}, os.services())) {}
  // The level poller holds a copy of the handle until the recording has ended.
  ~HotkeyFixture() override {
    (void)stop_recording_inner(app);
    while (app.use_count() > 1) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }

  // Recordings the controller started (or stopped), as the windows heard of them, once `n` of
  // them have come or a few seconds have passed: a start opens the microphone on a worker thread
  // (here also the "main" one), and its status is the last thing it sends.
  int recordings(bool started, int n = 0) {
    const auto count = [started](const std::vector<testing::RecordedEvent>& events) {
      int found = 0;
      for (const auto& e : events) {
        found += started ? e.name == "app-status" && e.payload["state"] == "recording"
                         : e.name == "recording-status" && e.payload["isRecording"] == false;
      }
      return found;
    };
    if (n > 0) shell.wait_for([&](const auto& events) { return count(events) >= n; });
    return count(shell.events());
  }

  testing::RecordingConfigRoot root;
  FakeShell shell;
  testing::TestPlatform os;
  FakeHotkeyRegistrar* registrar;
  AppHandle app;
};

TEST_F(HotkeyFixture, RegisteringTheDefaultLogsTheTextAsGiven) {
  ASSERT_TRUE(register_hotkey(app, "CommandOrControl+Shift+Space"));
  EXPECT_EQ(registrar->calls,
            (std::vector<std::string>{"unregister_all", "register Control+Shift+Space"}));
  EXPECT_NE(app_log().find("] Registered hotkey CommandOrControl+Shift+Space\n"),
            std::string::npos);
  // The registrar keeps the handler; the handler must not keep the App alive.
  EXPECT_EQ(app.use_count(), 1);
}

TEST_F(HotkeyFixture, UnparseableTextLeavesNoShortcut) {
  ASSERT_TRUE(register_hotkey(app, "F9"));
  const Status result = register_hotkey(app, "Hyper+Q");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Invalid hotkey: Hyper+Q");
  EXPECT_FALSE(registrar->registered);
  EXPECT_EQ(registrar->calls.back(), "unregister_all");
  EXPECT_EQ(app_log().find("Hyper+Q"), std::string::npos);
}

TEST_F(HotkeyFixture, RefusalCarriesTheRegistrarsTextAndIsNotLogged) {
  registrar->refusal = "HotKey already registered: Control+Shift+Space";
  const Status result = register_hotkey(app, "cmdorctrl + shift + space");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(),
            "Failed to register hotkey 'cmdorctrl + shift + space': HotKey already registered: "
            "Control+Shift+Space");
  EXPECT_EQ(app_log(), "");
}

TEST_F(HotkeyFixture, PressTogglesAndReleaseDoesNothing) {
  ASSERT_TRUE(register_hotkey(app, "F9"));
  registrar->fire(KeyState::Pressed);
  registrar->fire(KeyState::Released);
  EXPECT_EQ(recordings(true, 1), 1);
  EXPECT_EQ(recordings(false), 0);
  EXPECT_TRUE(app->state.is_recording.get());

  registrar->fire(KeyState::Pressed);
  registrar->fire(KeyState::Released);
  EXPECT_EQ(recordings(true), 1);
  EXPECT_EQ(recordings(false), 1);
  EXPECT_FALSE(app->state.is_recording.get());
  // The statuses are the controller's own (a press this short is not transcribed); the handler
  // adds none of its own on success.
  std::vector<std::string> statuses;
  for (const auto& e : shell.events_named("app-status")) statuses.push_back(e.payload["message"]);
  EXPECT_EQ(statuses, (std::vector<std::string>{"Recording started.",
                                                "Recording was too short to transcribe."}));
}

TEST_F(HotkeyFixture, HoldModeStopsOnReleaseAndAChangedShortcutStartsAfresh) {
  AppSettings hold;
  hold.hotkey_mode = HotkeyMode::Hold;
  app->state.settings.set(hold);
  ASSERT_TRUE(register_hotkey(app, "F9"));
  registrar->fire(KeyState::Pressed);
  registrar->fire(KeyState::Pressed);  // a repeat the OS let through
  EXPECT_EQ(recordings(true, 1), 1);
  registrar->fire(KeyState::Released);
  EXPECT_EQ(recordings(false, 1), 1);
  EXPECT_FALSE(app->state.is_recording.get());

  // The shortcut changes while held: the new one never saw the press, so its release (or the
  // old one's, had it come) stops nothing; the next press does.
  registrar->fire(KeyState::Pressed);
  ASSERT_TRUE(register_hotkey(app, "F10"));
  registrar->fire(KeyState::Released);
  EXPECT_EQ(recordings(true, 2), 2);
  EXPECT_TRUE(app->state.is_recording.get());
  registrar->fire(KeyState::Pressed);
  EXPECT_EQ(recordings(false, 2), 2);
  EXPECT_FALSE(app->state.is_recording.get());
}

TEST_F(HotkeyFixture, FailedToggleIsLoggedAndReportedAsAnError) {
  ASSERT_TRUE(register_hotkey(app, "F9"));
  app->state.is_transcribing.set(true);
  registrar->fire(KeyState::Pressed);

  EXPECT_NE(app_log().find("] Hotkey toggle failed: Transcription is still in progress.\n"),
            std::string::npos);
  const auto statuses = shell.events_named("app-status");
  ASSERT_EQ(statuses.size(), 1u);
  EXPECT_EQ(statuses[0].payload["state"], "error");
  EXPECT_EQ(statuses[0].payload["message"], "Transcription is still in progress.");
}

TEST(HotkeyWithoutRegistrar, RegistrationIsRefusedNotCrashed) {
  testing::RecordingConfigRoot root;
  FakeShell shell;
  auto app = std::make_shared<App>(shell, AppSettings{}, PlatformServices{});
  EXPECT_EQ(register_hotkey(app, "Hyper+Q").error(), "Invalid hotkey: Hyper+Q");
  const Status result = register_hotkey(app, "F9");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().rfind("Failed to register hotkey 'F9': ", 0), 0u);
}

}  // namespace
}  // namespace hq
