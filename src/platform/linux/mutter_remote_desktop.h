#pragma once
// Keys through mutter's own remote-desktop interface (org.gnome.Mutter.RemoteDesktop on the
// session bus): GNOME's input for remote-desktop servers, which types into Wayland and X11
// windows alike and asks the user nothing. A session lives as long as the D-Bus connection that
// created it, so the sender keeps a connection of its own open for the whole run.

#include <memory>

#include "platform/linux/remote_desktop_keys.h"

namespace hq {

// Whether mutter offers its remote-desktop interface with a keyboard on the session bus. Waits
// at most about a second for an answer.
bool mutter_remote_desktop_available();

// Create once the application exists; any thread may use it afterwards (one at a time).
std::unique_ptr<RemoteDesktopKeys> make_mutter_remote_desktop_keys();

}  // namespace hq
