// Modes: which one a recording gets, what it makes of the settings, and the next-mode choice
// with its commands and event, over the real recording controller.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "main/commands.h"
#include "main/modes.h"
#include "main/recording.h"
#include "support/fake_shell.h"
#include "support/recording_start.h"
#include "support/temp_dir.h"
#include "support/test_platform.h"

namespace hq {
namespace {

// Checks how a mode is chosen and applied, first through mode_for_application and apply_mode on
// plain settings, then through commands to a whole App with a fake shell and platform. These
// settings feed both halves: two modes, a default and an ordered rule list, with spellings that
// differ in case on purpose. In the second half a Fixture sends commands, starts and stops
// recordings, and compares the latest "mode-choice" event with the expected choice. A next mode
// set by command goes before the rules and is used up by one start.
AppSettings two_modes() {
  AppSettings s;
  s.language = "en";
  s.output_mode = OutputMode::AutoPaste;
  s.vocabulary = {"Hushquill"};
  s.replacements = {{"full stop", "."}};
  s.modes = {{"Terminal",
              OutputMode::Paste,
              "de",
              {"kubectl"},
              {{"dash dash", "--"}},
              ModeEnding::Newline,
              ModeRewrite{"cleanUp", ""}},
             {"Chat", std::nullopt, std::nullopt, {}, {}, ModeEnding::Space, std::nullopt}};
  // Written in lower case although the mode is "Chat": names are matched without regard to case,
  // and the results carry the mode's own spelling.
  s.default_mode = "chat";
  // Order matters, as the first match wins. An xterm titled "~/notes - Vim" meets both this rule
  // and the next and gets Terminal; titled "bash" it fails here and falls to the next, whose empty
  // title accepts any window.
  s.mode_rules = {{"xterm", "VIM", "terminal"},
                  {"XTerm", "", "Chat"},
                  {"slack", "", "Deleted"},  // names no mode: skipped
                  {"slack", "", "Terminal"},
                  {"firefox", "", "default"}};
  return s;
}

TEST(ModeChoice, FirstMatchingRuleElseTheDefaultMode) {
  const AppSettings s = two_modes();
  struct Case {
    const char* name;
    std::optional<FocusedApp> focused;
    std::string mode;
  };
  const Case cases[] = {
      {"the session does not tell", std::nullopt, "Chat"},
      {"class and title, any case", FocusedApp{{"xterm", "XTerm"}, "~/notes - Vim"}, "Terminal"},
      {"the title does not match", FocusedApp{{"xterm", "XTerm"}, "bash"}, "Chat"},
      {"the instance alone", FocusedApp{{"XTERM"}, ""}, "Chat"},
      {"a name is matched whole", FocusedApp{{"xterm-256color"}, "vim"}, "Chat"},
      {"a rule naming no mode is skipped", FocusedApp{{"Slack"}, ""}, "Terminal"},
      {"a rule may choose the built-in mode", FocusedApp{{"firefox"}, ""}, "Default"},
      {"no rule matches", FocusedApp{{"gedit"}, "vim"}, "Chat"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(mode_for_application(s, c.focused), c.mode);
  }
  AppSettings deleted = s;
  // A default that names no mode leaves the built-in one as the last resort.
  deleted.default_mode = "Gone";
  EXPECT_EQ(mode_for_application(deleted, FocusedApp{{"gedit"}, ""}), "Default");
}

TEST(ModeChoice, AppliedModeAddsToTheGlobalSettings) {
  const AppSettings s = two_modes();
  const AppliedMode terminal = apply_mode(s, "TERMINAL");
  EXPECT_EQ(terminal.name, "Terminal");
  EXPECT_EQ(terminal.settings.output_mode, OutputMode::Paste);
  EXPECT_EQ(terminal.settings.language, "de");
  // Lists are joined, the global entries first and the mode's own after them, whereas language and
  // output mode are replaced.
  EXPECT_EQ(terminal.settings.vocabulary, (std::vector<std::string>{"Hushquill", "kubectl"}));
  EXPECT_EQ(terminal.settings.replacements,
            (std::vector<Replacement>{{"full stop", "."}, {"dash dash", "--"}}));
  EXPECT_EQ(terminal.ending, ModeEnding::Newline);
  EXPECT_EQ(terminal.rewrite, (ModeRewrite{"cleanUp", ""}));

  // What a mode leaves out is the global settings'.
  const AppliedMode chat = apply_mode(s, "Chat");
  EXPECT_EQ(chat.settings.output_mode, OutputMode::AutoPaste);
  EXPECT_EQ(chat.settings.language, "en");
  EXPECT_EQ(chat.settings.replacements, s.replacements);
  EXPECT_EQ(chat.ending, ModeEnding::Space);
  EXPECT_EQ(chat.rewrite, std::nullopt);

  // "Default" is the global settings alone; a mode deleted since is the default mode.
  const AppliedMode plain = apply_mode(s, "Default");
  EXPECT_EQ(plain.name, "Default");
  EXPECT_EQ(plain.settings, s);
  EXPECT_EQ(plain.ending, ModeEnding::None);
  EXPECT_EQ(apply_mode(s, "Deleted").name, "Chat");
  AppSettings no_default = s;
  no_default.default_mode = "Deleted too";
  EXPECT_EQ(apply_mode(no_default, "Deleted").name, "Default");
  // The settings come back untouched, including the default_mode that names nothing.
  EXPECT_EQ(apply_mode(no_default, "Deleted").settings, no_default);
}

struct Fixture {
  Fixture() {
    // The App is built on the shell and the platform, which are declared before it and so are
    // destroyed after it.
    app = std::make_shared<App>(shell, two_modes(), os.services());
    app->state.resource_dir.set(std::filesystem::path("/opt/hushquill"));
  }
  // Ends a recording still running, then waits until this is the last handle to the App, so that
  // no other holder uses it while the shell and platform are torn down. The wait has no time
  // limit: a handle that is never released hangs the test here.
  ~Fixture() {
    (void)cancel_recording_inner(app);
    while (app.use_count() > 1) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // The callback writes to a local variable, so this suits only commands that answer before
  // dispatch_command returns. Without an answer the result stays false and null.
  std::pair<bool, Json> command(const std::string& name, const Json& args = Json::object()) {
    std::pair<bool, Json> answer;
    EXPECT_TRUE(dispatch_command(app, name, args, [&](bool ok, const Json& value) {
      answer = {ok, value};
    }));
    return answer;
  }
  // Null when no such event has been sent yet, which equals no expected choice.
  Json last_choice() const {
    const auto events = shell.events_named("mode-choice");
    return events.empty() ? Json() : events.back().payload;
  }

  testing::RecordingConfigRoot config_root;
  testing::FakeShell shell;
  testing::TestPlatform os;
  AppHandle app;
};

// A null pointer becomes JSON null, meaning no next or no active mode. The built-in mode leads the
// list, followed by the others in settings order.
Json choice(const char* next, const char* active) {
  return Json{{"modes", {"Default", "Terminal", "Chat"}},
              {"defaultMode", "Chat"},
              {"nextMode", next ? Json(next) : Json()},
              {"activeMode", active ? Json(active) : Json()}};
}

// The next mode beats the rules once; the recording's mode is active until it ends.
TEST(ModeChoice, NextModeIsUsedOnceAndTheActiveModeFollowsTheRecording) {
  Fixture f;
  // This window matches the Terminal rule, so a recording that gets Chat below can only owe it to
  // the next mode.
  f.os.keyboard->set_focused_app(FocusedApp{{"xterm", "XTerm"}, "vim"});
  EXPECT_EQ(f.command("get_mode_choice"), std::pair(true, choice(nullptr, nullptr)));

  EXPECT_EQ(f.command("set_next_mode", {{"mode", "chat"}}), std::pair(true, Json()));
  EXPECT_EQ(f.last_choice(), choice("Chat", nullptr));
  ASSERT_TRUE(testing::start_and_wait(f.app).ok());
  // The start has moved Chat from next to active, so the following recording is left to the rules.
  EXPECT_EQ(f.last_choice(), choice(nullptr, "Chat"));
  EXPECT_EQ(f.command("get_mode_choice").second, choice(nullptr, "Chat"));
  ASSERT_TRUE(cancel_recording_inner(f.app).ok());
  EXPECT_EQ(f.last_choice(), choice(nullptr, nullptr));

  // Then the rules choose again, at the start.
  ASSERT_TRUE(testing::start_and_wait(f.app).ok());
  EXPECT_EQ(f.last_choice(), choice(nullptr, "Terminal"));
  // Stopped, the dictation ends: at once when too short, else when its transcription has failed
  // (the model file is empty).
  ASSERT_TRUE(stop_recording_inner(f.app).ok());
  // The end may be reported after stop_recording_inner has returned, hence the wait for the newest
  // event to show no active mode.
  EXPECT_TRUE(f.shell.wait_for([](const std::vector<testing::RecordedEvent>& events) {
    return !events.empty() && events.back().name == "mode-choice" &&
           events.back().payload["activeMode"].is_null();
  }));
  EXPECT_EQ(f.last_choice(), choice(nullptr, nullptr));

  // A next mode deleted before the start is no choice any more, even once a mode of its name is
  // made again.
  ASSERT_TRUE(f.command("set_next_mode", {{"mode", "Terminal"}}).first);
  AppSettings without = two_modes();
  // The first mode is Terminal, the one just chosen as next.
  without.modes.erase(without.modes.begin());
  ASSERT_TRUE(f.command("set_settings", {{"settings", settings_to_json(without)}}).first);
  EXPECT_EQ(f.last_choice()["modes"], Json({"Default", "Chat"}));
  EXPECT_EQ(f.last_choice()["nextMode"], Json());
  ASSERT_TRUE(f.command("set_settings", {{"settings", settings_to_json(two_modes())}}).first);
  EXPECT_EQ(f.last_choice(), choice(nullptr, nullptr));

  // Null takes a choice back.
  ASSERT_TRUE(f.command("set_next_mode", {{"mode", "Default"}}).first);
  // Choosing "Default" is a real choice that overrides the rules, unlike null, which leaves them
  // in charge.
  EXPECT_EQ(f.last_choice(), choice("Default", nullptr));
  EXPECT_EQ(f.command("set_next_mode", {{"mode", nullptr}}), std::pair(true, Json()));
  EXPECT_EQ(f.last_choice(), choice(nullptr, nullptr));
}

TEST(ModeChoice, SetNextModeRefusesWhatNamesNoMode) {
  Fixture f;
  const std::pair<std::string, std::string> cases[] = {
      {"Gone", "Unknown mode: Gone"},
      // Cut between characters.
      {std::string(63, 'x') + "Äbc", "Unknown mode: " + std::string(63, 'x')},
  };
  for (const auto& [name, error] : cases) {
    EXPECT_EQ(f.command("set_next_mode", {{"mode", name}}), std::pair(false, Json(error)));
  }
  EXPECT_FALSE(f.command("set_next_mode", {{"mode", 3}}).first);
  // A refused name leaves no trace: no event goes out and the stored next mode stays empty.
  EXPECT_TRUE(f.shell.events_named("mode-choice").empty());
  EXPECT_EQ(f.app->state.next_mode.get(), std::nullopt);
}

}  // namespace
}  // namespace hq
