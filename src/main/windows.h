#pragma once
// The control window, the tray menu, and the pill's visibility.

#include <optional>
#include <string>
#include <vector>

#include "main/app.h"

namespace hq {

// Creates the control window on `tab`, or focuses the one that is open. Main thread.
void open_control_inner(App& app, const std::optional<std::string>& tab);
// The page address of the control window: "index.html#settings" or "...#settings?tab=<tab>".
std::string control_window_address(const std::optional<std::string>& tab);

// The modes the user may pick for the next dictation ("Default" first), and the one picked; none
// picked: the rules and the default mode decide.
struct NextModeChoice {
  std::vector<std::string> modes;
  std::optional<std::string> next;
};

// The id of the tray entry that picks `mode` for the next dictation; none: the entry that leaves
// the choice to the rules again.
std::string next_mode_item_id(const std::optional<std::string>& mode);

// The tray menu for what the recorder does and whether the user hid the pill: the dictation's
// own entries first (with a submenu to pick the next dictation's mode, when there are modes
// besides "Default"), then the control window, the pill entry that applies, and Quit.
std::vector<TrayItem> tray_menu_items(RecorderPhase phase = RecorderPhase::Idle,
                                      bool pill_hidden = false, const NextModeChoice& modes = {});
// The user put the pill at `place`: it opens there at the next start. Kept in the settings
// without a status (the user sees where the pill is); a failed save is logged. Main thread.
void remember_pill_position(App& app, ScreenPoint place);

// Brings the tray (menu and icon) in line with the recorder and the next dictation's mode. Main
// thread.
void show_tray_state(App& app);

// Acts on a tray menu choice by its identifier. Main thread.
void on_tray_menu(const AppHandle& app, const std::string& id);
// What desktop users expect of a click on the tray icon: the primary button opens the control
// window, the middle one shows or hides the pill. Main thread.
void on_tray_click(const AppHandle& app, TrayClick click);

// Brings the tray (menu and icon) and the pill's visibility in line with the recorder and the
// user's choice: a pill the user hid shows while a dictation runs, so a live microphone is never
// out of sight, and with `linger` a few seconds after it, so its outcome can be read. Main thread.
void show_recorder_state(const AppHandle& app, bool linger = true);

}  // namespace hq
