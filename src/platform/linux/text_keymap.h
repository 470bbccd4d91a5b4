#pragma once
// Keymaps made for the text being typed: each character on a key of its own at the first level,
// so a key press gives exactly that character whatever layout the user has and needs no modifier.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace hq {

struct TextKeymap {
  std::string xkb_text;                           // XKB text format, version 1
  std::unordered_map<char32_t, uint32_t> key_of;  // character → evdev key code
};

// Keys of one keymap: evdev codes 1..kMaxTextKeys (XKB key codes 9 and up).
inline constexpr std::size_t kMaxTextKeys = 240;

// The keysym that types `character`, or none for a control character that no key types.
// Line feed is Return and tab is Tab, as typed by hand.
std::optional<uint32_t> keysym_for(char32_t character);

// A keymap holding the typeable characters of `text` from its start, in order of first
// appearance, until kMaxTextKeys keys are used. A character it does not hold needs the next
// keymap, made from the text that follows.
TextKeymap make_text_keymap(std::u32string_view text);

// A keymap with the single key that types `character` (the paste chord's "v").
TextKeymap make_single_key_keymap(char32_t character);

}  // namespace hq
