#pragma once
// The OS services of this platform, created once the application (and its display) exists.

#include "main/app.h"
#include "main/remote_control.h"

namespace hq {
PlatformServices make_platform_services(Shell& shell);
// The clipboard the program uses: the toolkit's, with what the desktop session needs besides.
std::unique_ptr<ClipboardAccess> make_session_clipboard(std::unique_ptr<ClipboardAccess> toolkit,
                                                        const DesktopSession& session);
// A fatal problem that stops the program before any window: empty when the program can start.
std::string platform_startup_problem();
// Chooses the window system for the application; before the application exists.
void choose_window_system();
// The channel of the remote control (verbs from a new launch to the running program). Needs the
// application object.
std::unique_ptr<RemoteChannel> make_remote_channel();
}  // namespace hq
