#pragma once
// Which kind of desktop session this is, and the paths Hushquill takes in it: X11 keeps the key
// grab and XTest; Wayland types through the compositor's virtual keyboard where it is offered,
// else through the desktop's remote-desktop input (GNOME, KDE Plasma), else not at all (the
// clipboard), and holds the shortcut through the desktop portal where it is offered (else the
// X11 grab, which XWayland only gives while an X11 window has focus).

#include <memory>
#include <string>

#include "platform/linux/remote_desktop_keys.h"
#include "platform/platform.h"

namespace hq {

// What the session offers, read from the environment and asked of the compositor and portal.
struct SessionFacts {
  std::string session_type;  // $XDG_SESSION_TYPE
  bool x_display = false;    // $DISPLAY set (X11, or XWayland in a Wayland session)
  bool wayland_display = false;
  bool virtual_keyboard = false;  // the compositor offers zwp_virtual_keyboard_v1
  bool portal_shortcuts = false;  // the desktop portal offers GlobalShortcuts of this desktop
  bool data_control = false;      // the compositor offers a data-control protocol
  bool wl_copy = false;           // wl-copy (wl-clipboard) is installed
  bool sway_ipc = false;          // sway's IPC answers ($SWAYSOCK)
  // The remote-desktop input that types without asking the user at each dictation, by the
  // sender's name ("portal" on KDE Plasma; "mutter", else "portal" on GNOME); empty where the
  // desktop offers none.
  std::string remote_desktop = {};
  // That input asks the user at the first dictation of each run (GNOME's portal).
  bool remote_desktop_asks = false;
};

// The session's facts; asks the compositor and the portal only in a Wayland session.
SessionFacts read_session_facts();

DesktopSession choose_session_paths(const SessionFacts& facts);

// The key sender named by SessionFacts::remote_desktop; null for an unknown name.
std::unique_ptr<RemoteDesktopKeys> make_remote_desktop_keys(const std::string& name);

// Windows stay on X11 (XWayland in a Wayland session), so the pill keeps its place and stays on
// top: Qt is told to use xcb unless the user chose a platform. Call before the application.
void prefer_x11_windows();

}  // namespace hq
