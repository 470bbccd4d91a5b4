#pragma once
// The clipboard in a Wayland session whose compositor offers data control (sway and the other
// wlroots desktops). These hand XWayland's clipboard to Wayland applications only while an X11
// window has focus, and the user's target has it when a dictation ends: so the text also goes to
// wl-copy (wl-clipboard), which sets the compositor's own selection without a window of its own.

#include <functional>
#include <memory>
#include <string>

#include "platform/platform.h"

namespace hq {

// Whether the compositor ($WAYLAND_DISPLAY) offers a data-control protocol (wlr or ext).
bool wayland_data_control_available();

// The wl-copy program on $PATH; empty when it is not installed.
std::string find_wl_copy();

// Whether the desktop's active window is an X11 one (XWayland's _NET_ACTIVE_WINDOW, which the
// compositor empties while a Wayland window is active). Any thread.
bool xwayland_window_active();

// Writes go to `xwayland` (the toolkit's clipboard, for X11 applications) and then to the
// compositor's selection through `wl_copy`; reads come from `xwayland`. A paste while
// `x11_window_active` goes to `xwayland` alone, which then sees the window read it.
std::unique_ptr<ClipboardAccess> make_wayland_clipboard(std::unique_ptr<ClipboardAccess> xwayland,
                                                        std::string wl_copy,
                                                        std::function<bool()> x11_window_active);

}  // namespace hq
