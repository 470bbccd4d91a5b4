#pragma once
// How the desktop session lets the program work: which path delivers text and which holds the
// global shortcut, and one line for the user when something is limited. The OS layer fills it
// in at start; "get_capabilities" reports it.

#include <string>

namespace hq {

struct DesktopSession {
  // Linux: "x11", "wayland" or "none".
  std::string type = "native";
  // Linux: "xtest", "virtualKeyboard" or "clipboard".
  std::string text_delivery = "keyboardEvents";
  // Linux: "x11Grab", "portal" or "none".
  std::string shortcut = "systemHotKeys";
  // Empty when nothing is limited.
  std::string notice;
};

}  // namespace hq
