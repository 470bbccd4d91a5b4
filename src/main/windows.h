#pragma once
// The control window and the tray menu.

#include <optional>
#include <string>
#include <vector>

#include "main/app.h"

namespace hq {

// Creates the control window on `tab`, or focuses the one that is open. Main thread.
void open_control_inner(App& app, const std::optional<std::string>& tab);
// The page address of the control window: "index.html#settings" or "...#settings?tab=<tab>".
std::string control_window_address(const std::optional<std::string>& tab);

std::vector<TrayItem> tray_menu_items();
// Acts on a tray menu choice by its identifier. Main thread.
void on_tray_menu(App& app, const std::string& id);
// What desktop users expect of a click on the tray icon: the primary button opens the control
// window, the middle one shows or hides the pill. Main thread.
void on_tray_click(App& app, TrayClick click);

}  // namespace hq
