#pragma once
// The global shortcut on X11: passive key grabs on the root windows, read through Qt's own X
// connection so that handlers run on the main thread.

#include <memory>

#include "platform/platform.h"

namespace hq {

// Create after the QGuiApplication exists, on the main thread. On a Qt platform other than xcb
// (offscreen, Wayland) every registration is refused with a message.
std::unique_ptr<HotkeyRegistrar> make_x11_hotkey_registrar();

// The X keysym of a main key (0 when it has none); XKB shares these values.
uint32_t keysym_of(Key key);

}  // namespace hq
