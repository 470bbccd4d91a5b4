#pragma once
// The program's windows on Linux desktops. Its windows are X11 windows (on XWayland in a Wayland
// session): the pill is made a true no-input window, and in sway, which ignores an X11 window's
// place and gives the keyboard to every window it maps, the pill is floated where it was put,
// kept on every workspace and never focused, through sway's IPC.

#include <cstdint>
#include <memory>
#include <optional>

#include "platform/platform.h"

namespace hq {

// Create after the QGuiApplication exists, on the main thread.
std::unique_ptr<DesktopWindows> make_linux_desktop_windows();

// Whether this session is sway's (its IPC answers at $SWAYSOCK).
bool sway_ipc_available();

// Whether the keyboard focus is on a window of this process that takes no keyboard input (the
// pill): asked of sway where it runs (its focus may be on an XWayland window that X11 does not
// show as focused), of the X server otherwise. Any thread.
bool keyboard_focus_on_own_pill();

// The X11 window with the keyboard focus, or none. An X server without a window manager may let
// the focus follow the pointer: with Yes, the top-level window under the pointer is the one. In a
// Wayland session XWayland's focus is an X11 window's only while one is active (none, or one of
// the compositor's own, while a Wayland window is). Any thread.
enum class FocusFollowsPointer { No, Yes };
std::optional<uint64_t> x11_focused_window(FocusFollowsPointer pointer);
// The application of that window: the WM_CLASS instance and class of its client window, and the
// window's title. Any thread.
std::optional<FocusedApp> x11_focused_app(FocusFollowsPointer pointer);
// The container sway's keyboard focus is on, Wayland and XWayland windows alike; none outside
// sway or when no window has the focus. Any thread.
std::optional<uint64_t> sway_focused_window();

}  // namespace hq
