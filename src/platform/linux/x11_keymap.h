#pragma once
// Where characters sit on the X server's keyboard map, and the spare keycodes that can be given
// characters the map lacks. Included only by X11 code (it brings Xlib's macros along).

#include <X11/Xlib.h>

#include <array>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

namespace hq {

// How to type one character: hold the modifier keys, in `group`, and press `code`.
struct KeyPlace {
  KeyCode code = 0;
  unsigned group = 0;
  unsigned modifiers = 0;  // real modifier mask (ShiftMask, Mod5Mask, ...)
};

// A character given to a spare keycode, on its first or its second (Shift) level.
struct SpareBinding {
  KeyCode code = 0;
  std::array<KeySym, 2> levels{};  // NoSymbol where unused
};

class X11Keymap {
 public:
  // Reads the keymap and the keyboard state of `display`; empty when XKB is not there.
  static std::optional<X11Keymap> read(Display* display);

  // Where `cp` can be typed: under any keysym that stands for it, in the current group when it is
  // there, else in another group, at a level that Shift, AltGr (level 3) or level 5 reach.
  std::optional<KeyPlace> find(char32_t cp) const;
  // The key that sets each real modifier bit (Shift, level 3, level 5); 0 where there is none.
  KeyCode modifier_key(unsigned bit) const { return modifier_keys_[bit]; }
  unsigned current_group() const { return current_group_; }
  // Keycodes with no symbol at all, in increasing order.
  const std::vector<KeyCode>& spares() const { return spares_; }

  // The keysym to bind for a character the map lacks.
  static KeySym keysym_for(char32_t cp);

  // Gives the spare keycodes these characters in one change of the server's keymap, and empties
  // the spare keycodes in `clear`. True when the server took it.
  static bool change_spares(Display* display, const std::vector<SpareBinding>& bind,
                            const std::vector<KeyCode>& clear);

 private:
  std::unordered_map<char32_t, KeyPlace> places_;
  std::array<KeyCode, 8> modifier_keys_{};
  std::vector<KeyCode> spares_;
  unsigned current_group_ = 0;
};

}  // namespace hq
