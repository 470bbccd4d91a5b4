#pragma once
// How presses and releases of the global shortcut become starts and stops of a recording, for
// each shortcut mode: toggle (every press), hold (push-to-talk) and hybrid (a tap toggles, a hold
// is push-to-talk).

#include <chrono>

#include "main/hotkey.h"
#include "store/settings.h"

namespace hq {

enum class ShortcutAction { None, Start, Stop };

// A release at least this long after its press ends a hybrid recording; a shorter tap leaves it
// running until the next press.
inline constexpr std::chrono::milliseconds kHybridHoldThreshold{400};

// One per registered shortcut, so a shortcut changed while held starts afresh. Main thread only.
class ShortcutGesture {
 public:
  using Clock = std::chrono::steady_clock;

  // `recording` is whether a recording runs when the event arrives.
  ShortcutAction on_event(HotkeyMode mode, KeyState state, bool recording, Clock::time_point now);

 private:
  bool held_ = false;
  bool press_started_recording_ = false;
  Clock::time_point pressed_at_{};
};

}  // namespace hq
