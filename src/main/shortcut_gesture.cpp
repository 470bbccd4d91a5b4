#include "main/shortcut_gesture.h"

namespace hq {

ShortcutAction ShortcutGesture::on_event(HotkeyMode mode, KeyState state, bool recording,
                                         Clock::time_point now) {
  if (state == KeyState::Pressed) {
    // A second press without a release is the key repeating. Toggle mode does not look: it acts
    // on every press the registrar reports, as it always has.
    if (held_ && mode != HotkeyMode::Toggle) return ShortcutAction::None;
    held_ = true;
    pressed_at_ = now;
    press_started_recording_ = !recording;
    return recording ? ShortcutAction::Stop : ShortcutAction::Start;
  }

  if (!held_) return ShortcutAction::None;  // a release whose press we never saw
  held_ = false;
  const bool ends_hold = press_started_recording_ && recording;
  press_started_recording_ = false;
  if (!ends_hold) return ShortcutAction::None;
  switch (mode) {
    case HotkeyMode::Toggle:
      return ShortcutAction::None;
    case HotkeyMode::Hold:
      return ShortcutAction::Stop;
    case HotkeyMode::Hybrid:
      return now - pressed_at_ >= kHybridHoldThreshold ? ShortcutAction::Stop
                                                       : ShortcutAction::None;
  }
  return ShortcutAction::None;
}

}  // namespace hq
