#include "main/windows.h"

namespace hq {

std::string control_window_address(const std::optional<std::string>& tab) {
  return tab ? "index.html#settings?tab=" + *tab : "index.html#settings";
}

void open_control_inner(App& app, const std::optional<std::string>& tab) {
  if (app.shell.has_window("settings")) {
    // An open window keeps the tab it shows.
    app.shell.focus_window("settings");
    return;
  }
  (void)app.shell.create_control_window(control_window_address(tab));
}

std::vector<TrayItem> tray_menu_items() {
  return {{"settings", "Hushquill Control..."},
          {"", ""},
          {"show", "Show Pill"},
          {"hide", "Hide Pill"},
          {"", ""},
          {"quit", "Quit"}};
}

void on_tray_menu(App& app, const std::string& id) {
  if (id == "settings") {
    open_control_inner(app, std::nullopt);
  } else if (id == "show") {
    app.shell.show_window("pill");
  } else if (id == "hide") {
    app.shell.hide_window("pill");
  } else if (id == "quit") {
    app.shell.quit(0);
  }
}

void on_tray_click(App& app, TrayClick click) {
  switch (click) {
    case TrayClick::Primary:
      open_control_inner(app, std::nullopt);
      break;
    case TrayClick::Middle:
      on_tray_menu(app, app.shell.is_window_visible("pill") ? "hide" : "show");
      break;
  }
}

}  // namespace hq
