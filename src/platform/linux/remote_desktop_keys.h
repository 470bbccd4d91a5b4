#pragma once
// Keys sent through a desktop's own remote-desktop input: the portal's RemoteDesktop (KDE Plasma)
// or mutter's org.gnome.Mutter.RemoteDesktop (GNOME). The desktop turns each keysym into a key of
// the user's active layout, so only what that layout can produce arrives; the keyboard built on
// this (remote_desktop_keyboard.h) decides what is typed and what has to be pasted.

#include <cstdint>
#include <string>

namespace hq {

class RemoteDesktopKeys {
 public:
  virtual ~RemoteDesktopKeys() = default;

  // Opens the input session, once per run of the program: the desktop may ask the user once, and
  // never again for later dictations. False (with the reason in `why`) when refused or
  // unavailable; later calls after a success return true at once while the session lives.
  virtual bool start(std::string& why) = 0;
  // One key event by keysym (X11 keysym values, as xkbcommon names them).
  virtual bool send_keysym(uint32_t keysym, bool pressed) = 0;
  // One key event by evdev key code (KEY_LEFTCTRL = 29, KEY_V = 47, ...).
  virtual bool send_keycode(uint32_t evdev_code, bool pressed) = 0;
  // Waits until the desktop has taken every event sent so far; false when it refused one. A
  // sender that waits for each event as it sends it has nothing left to wait for.
  virtual bool flush() { return true; }
};

}  // namespace hq
