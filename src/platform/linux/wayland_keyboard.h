#pragma once
// Keyboard events on Wayland through the compositor's virtual-keyboard protocol
// (zwp_virtual_keyboard_v1, offered by wlroots compositors such as sway and Hyprland), on a
// Wayland connection of its own ($WAYLAND_DISPLAY). Reaches native Wayland and XWayland windows.

#include <memory>

#include "platform/platform.h"

namespace hq {

// Whether the compositor offers the virtual-keyboard protocol to this program. Asks it on every
// call.
bool wayland_virtual_keyboard_available();

std::unique_ptr<KeyboardEvents> make_wayland_keyboard();

}  // namespace hq
