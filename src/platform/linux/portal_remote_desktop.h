#pragma once
// Keys through the desktop portal's RemoteDesktop interface (org.freedesktop.portal.RemoteDesktop
// on the session bus): one session with the keyboard, opened at the first use and kept for the
// whole run. KDE Plasma grants it to a program that is not sandboxed without asking (it shows a
// notification); other desktops may ask the user once.

#include <memory>

#include "platform/linux/remote_desktop_keys.h"

namespace hq {

// Whether the session's portal offers RemoteDesktop with a keyboard. Waits at most about a
// second for the portal.
bool portal_remote_desktop_available();

// Create once the application exists; any thread may use it afterwards. The portal's answers are
// received on a thread of the sender's own, so a dictation's thread can wait for them.
std::unique_ptr<RemoteDesktopKeys> make_portal_remote_desktop_keys();

}  // namespace hq
