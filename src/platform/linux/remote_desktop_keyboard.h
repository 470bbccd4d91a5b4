#pragma once
// Keyboard events through a desktop's remote-desktop input (GNOME, KDE Plasma): each character is
// pressed on the key of the user's active layout that gives it, with the level keys (Shift, the
// level-3 key) held around it, exactly as the user would type it. The desktop has no way to take
// a keymap of ours, so a character the layout lacks cannot be typed: the core pastes those.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/remote_desktop_keys.h"
#include "platform/platform.h"

namespace hq {

// Where one character sits on the active layout, as evdev key codes: the level keys to hold and
// the key to press.
struct LayoutKey {
  std::vector<uint32_t> held;
  uint32_t key = 0;
  bool operator==(const LayoutKey&) const = default;
};

// The active layout as read at one moment: the key of a character, or none.
using LayoutLookup = std::function<std::optional<LayoutKey>(char32_t)>;
// Reads the layout again (the user may switch it between dictations); an empty lookup when it
// cannot be read.
using LayoutReader = std::function<LayoutLookup()>;

// The layout XWayland holds, which the desktop gives it from the user's keyboard: its current
// group only, since the remote-desktop input types in the layout that is active.
LayoutReader xwayland_layout_reader();

// The desktop's input session is opened at the first dictation that types, once per run.
std::unique_ptr<KeyboardEvents> make_remote_desktop_keyboard(
    std::unique_ptr<RemoteDesktopKeys> keys, LayoutReader read_layout);

}  // namespace hq
