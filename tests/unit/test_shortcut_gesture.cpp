// The shortcut modes: which presses and releases start and stop a recording, over scripted event
// sequences in each mode.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "main/shortcut_gesture.h"

namespace hq {
namespace {

using std::chrono::milliseconds;

struct Step {
  char event;  // 'P' press, 'R' release
  int at_ms;
  char expected;  // 'S' start, 'T' stop, '-' nothing
};

struct Case {
  const char* name;
  HotkeyMode mode;
  std::vector<Step> steps;
  bool recording_before = false;
  bool start_fails = false;
};

// Plays the steps against one gesture; the recording follows the actions like the controller.
std::string play(const Case& c) {
  ShortcutGesture gesture;
  const auto t0 = ShortcutGesture::Clock::time_point{} + std::chrono::hours(1);
  bool recording = c.recording_before;
  std::string seen;
  for (const Step& step : c.steps) {
    const KeyState state = step.event == 'P' ? KeyState::Pressed : KeyState::Released;
    const ShortcutAction action =
        gesture.on_event(c.mode, state, recording, t0 + milliseconds(step.at_ms));
    if (action == ShortcutAction::Start) {
      seen += 'S';
      recording = !c.start_fails;
    } else if (action == ShortcutAction::Stop) {
      seen += 'T';
      recording = false;
    } else {
      seen += '-';
    }
  }
  return seen;
}

std::string expected(const Case& c) {
  std::string out;
  for (const Step& step : c.steps) out += step.expected;
  return out;
}

TEST(ShortcutGesture, ModesOverEventSequences) {
  const auto toggle = HotkeyMode::Toggle, hold = HotkeyMode::Hold, hybrid = HotkeyMode::Hybrid;
  const std::vector<Case> cases = {
      {"toggle: press starts, next press stops, releases do nothing",
       toggle,
       {{'P', 0, 'S'}, {'R', 80, '-'}, {'P', 3000, 'T'}, {'R', 3080, '-'}}},
      {"toggle: a long hold still only starts", toggle, {{'P', 0, 'S'}, {'R', 5000, '-'}}},
      {"toggle: every press the registrar reports counts",
       toggle,
       {{'P', 0, 'S'}, {'P', 900, 'T'}}},
      {"hold: release stops after a long hold", hold, {{'P', 0, 'S'}, {'R', 4000, 'T'}}},
      {"hold: release stops after a short one too", hold, {{'P', 0, 'S'}, {'R', 150, 'T'}}},
      {"hold: repeated presses while held are ignored",
       hold,
       {{'P', 0, 'S'}, {'P', 500, '-'}, {'P', 530, '-'}, {'R', 2000, 'T'}}},
      {"hold: a press during a recording started elsewhere stops it",
       hold,
       {{'P', 0, 'T'}, {'R', 900, '-'}},
       true},
      {"hold: a start that failed is not stopped by the release",
       hold,
       {{'P', 0, 'S'}, {'R', 900, '-'}},
       false,
       true},
      {"hybrid: a tap leaves the recording running until the next press",
       hybrid,
       {{'P', 0, 'S'}, {'R', 150, '-'}, {'P', 4000, 'T'}, {'R', 4100, '-'}}},
      {"hybrid: a hold of 0.4 s or more stops on release",
       hybrid,
       {{'P', 0, 'S'}, {'R', 400, 'T'}}},
      {"hybrid: just under 0.4 s is a tap", hybrid, {{'P', 0, 'S'}, {'R', 399, '-'}}},
      {"hybrid: a long press after a tap stops on the press, not again on release",
       hybrid,
       {{'P', 0, 'S'}, {'R', 100, '-'}, {'P', 2000, 'T'}, {'R', 3000, '-'}}},
      {"hybrid: repeats while held are ignored",
       hybrid,
       {{'P', 0, 'S'}, {'P', 600, '-'}, {'R', 1500, 'T'}}},
  };
  for (const Case& c : cases) EXPECT_EQ(play(c), expected(c)) << c.name;
  for (HotkeyMode mode : {toggle, hold, hybrid}) {
    EXPECT_EQ(play({"release without press", mode, {{'R', 0, '-'}}}), "-");
    EXPECT_EQ(play({"release without press while recording", mode, {{'R', 0, '-'}}, true}), "-");
  }
}

}  // namespace
}  // namespace hq
