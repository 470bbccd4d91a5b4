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

// Up to this many characters on one spare keycode: its levels (Shift, level 3, level 5).
inline constexpr std::size_t kMaxSpareLevels = 8;

// Characters given to a spare keycode, one per level of the key type the spares use.
struct SpareBinding {
  KeyCode code = 0;
  std::array<KeySym, kMaxSpareLevels> levels{};  // NoSymbol where unused
};

// The key type the spare keycodes are given: the most levels this keyboard's modifier keys can
// reach, and the real modifiers that choose each level.
struct SpareLevels {
  int type_index = 0;           // in the server's list of key types
  std::vector<unsigned> masks;  // per level: the modifiers to hold (level 0: none)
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
  // The levels each spare keycode offers.
  const SpareLevels& spare_levels() const { return spare_levels_; }

  // The keysym to bind for a character the map lacks.
  static KeySym keysym_for(char32_t cp);

  // Gives the spare keycodes these characters (on `levels`' key type) in one change of the
  // server's keymap, and empties the spare keycodes in `clear`. True when the server took it.
  static bool change_spares(Display* display, const SpareLevels& levels,
                            const std::vector<SpareBinding>& bind,
                            const std::vector<KeyCode>& clear);

 private:
  std::unordered_map<char32_t, KeyPlace> places_;
  std::array<KeyCode, 8> modifier_keys_{};
  std::vector<KeyCode> spares_;
  SpareLevels spare_levels_;
  unsigned current_group_ = 0;
};

}  // namespace hq
