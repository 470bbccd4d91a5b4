#include "platform/linux/desktop_session.h"

#include <cstdlib>
#include <string_view>
#include <vector>

#include "platform/linux/linux_desktop_windows.h"
#include "platform/linux/mutter_remote_desktop.h"
#include "platform/linux/portal_backends.h"
#include "platform/linux/portal_remote_desktop.h"
#include "platform/linux/portal_shortcuts.h"
#include "platform/linux/wayland_clipboard.h"
#include "platform/linux/wayland_keyboard.h"

namespace hq {
namespace {

bool set_and_not_empty(const char* name) {
  const char* value = std::getenv(name);
  return value && *value;
}

bool is_wayland(const SessionFacts& facts) {
  return facts.wayland_display || facts.session_type == "wayland";
}

// The remote-desktop inputs that type for us without asking the user at every dictation, by the
// desktop that offers them ($XDG_CURRENT_DESKTOP names it): the first one offered is used.
struct RemoteDesktopInput {
  std::string_view desktop;
  std::string_view name;
  // Asks the user once per run, at the first dictation that types.
  bool asks;
  bool (*offered)();
  std::unique_ptr<RemoteDesktopKeys> (*make)();
};
const RemoteDesktopInput kRemoteDesktopInputs[] = {
    // Plasma grants the portal's input to a program that is not sandboxed without a dialog.
    {"KDE", "portal", false, portal_remote_desktop_available, make_portal_remote_desktop_keys},
    // GNOME: mutter's own input asks nothing; where it cannot be reached (a sandboxed program),
    // the portal's shows GNOME's consent dialog at the first dictation, once per run (GNOME 43's
    // portal keeps no permission from one run to the next).
    {"GNOME", "mutter", false, mutter_remote_desktop_available, make_mutter_remote_desktop_keys},
    {"GNOME", "portal", true, portal_remote_desktop_available, make_portal_remote_desktop_keys},
};

bool desktop_is(std::string_view wanted) {
  const char* value = std::getenv("XDG_CURRENT_DESKTOP");
  std::string_view desktops = value ? value : "";
  while (!desktops.empty()) {
    const std::size_t colon = desktops.find(':');
    if (desktops.substr(0, colon) == wanted) return true;
    if (colon == std::string_view::npos) break;
    desktops.remove_prefix(colon + 1);
  }
  return false;
}

}  // namespace

SessionFacts read_session_facts() {
  SessionFacts facts;
  if (const char* type = std::getenv("XDG_SESSION_TYPE")) facts.session_type = type;
  facts.x_display = set_and_not_empty("DISPLAY");
  facts.wayland_display = set_and_not_empty("WAYLAND_DISPLAY");
  if (is_wayland(facts)) {
    facts.virtual_keyboard = wayland_virtual_keyboard_available();
    // Shortcuts answered by another desktop's backend are refused or bound where this desktop
    // never looks: the X11 grab stands in, with its caveat.
    facts.portal_shortcuts =
        portal_global_shortcuts_available() &&
        portal_interface_is_sessions_own("org.freedesktop.impl.portal.GlobalShortcuts");
    facts.data_control = wayland_data_control_available();
    facts.wl_copy = !find_wl_copy().empty();
    facts.sway_ipc = sway_ipc_available();
    if (!facts.virtual_keyboard) {
      for (const RemoteDesktopInput& input : kRemoteDesktopInputs) {
        if (desktop_is(input.desktop) && input.offered()) {
          facts.remote_desktop = input.name;
          facts.remote_desktop_asks = input.asks;
          break;
        }
      }
    }
  }
  return facts;
}

DesktopSession choose_session_paths(const SessionFacts& facts) {
  DesktopSession session;
  if (is_wayland(facts)) {
    session.type = "wayland";
    session.text_delivery = facts.virtual_keyboard          ? "virtualKeyboard"
                            : !facts.remote_desktop.empty() ? "remoteDesktop"
                                                            : "clipboard";
    session.shortcut = facts.portal_shortcuts ? "portal" : facts.x_display ? "x11Grab" : "none";
    std::vector<std::string_view> limits;
    if (session.text_delivery == "clipboard")
      limits.push_back("typing unavailable here; text is copied to the clipboard");
    if (session.text_delivery == "remoteDesktop") {
      session.remote_desktop_input = facts.remote_desktop;
      if (facts.remote_desktop_asks)
        limits.push_back(
            "typing asks you to allow remote interaction at the first dictation of each run");
    }
    // wlroots desktops give XWayland's clipboard to Wayland applications only while an X11
    // window has focus; wl-copy sets theirs directly.
    if (facts.virtual_keyboard && facts.data_control && !facts.wl_copy)
      limits.push_back(
          "text copied to the clipboard reaches Wayland applications only with wl-clipboard "
          "installed");
    if (session.shortcut == "x11Grab")
      limits.push_back(
          "the shortcut works only while an X11 window has focus; bind \"hushquill toggle\" to a "
          "key "
          "in your desktop's settings");
    if (session.shortcut == "none")
      limits.push_back(
          "no global shortcut here; bind \"hushquill toggle\" to a key in your desktop's settings");
    // sway keeps the pill floating above tiled windows, but raises no window above others that
    // float or fill the screen.
    if (facts.sway_ipc) limits.push_back("floating and full-screen windows can cover the pill");
    // Escape is held through the X11 grab, which XWayland only gives while an X11 window has
    // focus, and a desktop portal holds the dictation shortcut alone.
    session.cancel_key = session.shortcut == "x11Grab" ? "x11Windows" : "none";
    // sway names the application of every window; GNOME and KDE tell no program which has the
    // focus, and typing through their remote-desktop input asks no compositor of ours.
    session.focused_app =
        facts.sway_ipc && session.text_delivery != "remoteDesktop" ? "swayAppId" : "none";
    for (std::size_t i = 0; i < limits.size(); ++i)
      session.notice += std::string(i == 0 ? "Wayland: " : "; ") + std::string(limits[i]);
    if (!session.notice.empty()) session.notice += ".";
  } else if (facts.x_display) {
    session.type = "x11";
    session.text_delivery = "xtest";
    session.shortcut = "x11Grab";
    session.cancel_key = "everywhere";
    session.focused_app = "wmClass";
  } else {
    session.type = "none";
    session.text_delivery = "clipboard";
    session.shortcut = "none";
    session.cancel_key = "none";
    session.notice =
        "No desktop session: no typing and no global shortcut; text is copied to the clipboard.";
  }
  return session;
}

std::unique_ptr<RemoteDesktopKeys> make_remote_desktop_keys(const std::string& name) {
  for (const RemoteDesktopInput& input : kRemoteDesktopInputs)
    if (input.name == name) return input.make();
  return nullptr;
}

void prefer_x11_windows() {
  if (set_and_not_empty("QT_QPA_PLATFORM")) return;
  if (set_and_not_empty("WAYLAND_DISPLAY") && set_and_not_empty("DISPLAY"))
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
}

}  // namespace hq
