#pragma once
// UTF-8 as the whole program reads it: the rules of Unicode (no overlong forms, no surrogates,
// nothing above U+10FFFF), and each broken sequence read as one U+FFFD covering its longest
// valid-looking prefix, so a character cut short becomes one replacement character, not several.

#include <cstddef>
#include <string>
#include <string_view>

namespace hq {

inline constexpr char32_t kReplacementCharacter = U'\uFFFD';

// One step through the bytes: a character, or the bytes of one broken sequence.
struct Utf8Char {
  char32_t code_point = kReplacementCharacter;  // U+FFFD for a broken sequence
  std::size_t length = 1;                       // bytes covered, at least one
  bool valid = false;
};

// The character whose bytes begin at `offset` (< text.size()).
Utf8Char decode_utf8_at(std::string_view text, std::size_t offset);

// Calls `visit(Utf8Char, offset)` for each character in order.
template <typename Visit>
void for_each_utf8_char(std::string_view text, Visit&& visit) {
  for (std::size_t offset = 0; offset < text.size();) {
    const Utf8Char c = decode_utf8_at(text, offset);
    visit(c, offset);
    offset += c.length;
  }
}

constexpr bool is_utf8_continuation_byte(char byte) {
  return (static_cast<unsigned char>(byte) & 0xC0) == 0x80;
}

bool is_valid_utf8(std::string_view bytes);

// The bytes as UTF-8, each broken sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

std::u16string utf8_to_utf16(std::string_view text);

// The code points of UTF-16 text (an unpaired surrogate becomes U+FFFD).
std::u32string utf16_to_code_points(std::u16string_view text);

// UTF-16 text as UTF-8 (an unpaired surrogate becomes U+FFFD).
std::string utf16_to_utf8(std::u16string_view text);
// Code points as UTF-8.
std::string code_points_to_utf8(std::u32string_view points);

// The Unicode White_Space property.
bool is_unicode_space(char32_t c);

// Leading and trailing Unicode white space removed.
std::string_view trim_unicode_space(std::string_view text);

// The longest prefix of `text` of at most `max_bytes` that does not cut a character.
std::string_view utf8_prefix(std::string_view text, std::size_t max_bytes);

// A to Z as a to z, every other byte as it is: names compared the same whatever the user's locale.
std::string ascii_lowercase(std::string_view text);
bool equal_ignoring_ascii_case(std::string_view a, std::string_view b);

}  // namespace hq
