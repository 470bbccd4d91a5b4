#include "whisper/transcript_text.h"

#include <cstdint>

namespace hq {
namespace {

struct Decoded {
  char32_t code_point = 0;
  size_t length = 0;          // bytes of a valid sequence; 0 when invalid
  size_t invalid_length = 1;  // bytes to replace by one U+FFFD when invalid
};

// Decodes the sequence at `i` under the rules of Unicode (no overlong forms, no surrogates,
// nothing above U+10FFFF). An invalid sequence reports its longest valid-looking prefix, so a
// truncated character becomes one replacement character, not several.
Decoded decode_at(std::string_view s, size_t i) {
  const auto byte = [&](size_t k) { return static_cast<uint8_t>(s[k]); };
  const uint8_t b0 = byte(i);
  if (b0 < 0x80) return {b0, 1, 0};
  size_t need;
  uint8_t low = 0x80, high = 0xbf;
  char32_t cp;
  if (b0 >= 0xc2 && b0 <= 0xdf) {
    need = 1;
    cp = b0 & 0x1f;
  } else if (b0 >= 0xe0 && b0 <= 0xef) {
    need = 2;
    cp = b0 & 0x0f;
    if (b0 == 0xe0) low = 0xa0;
    if (b0 == 0xed) high = 0x9f;
  } else if (b0 >= 0xf0 && b0 <= 0xf4) {
    need = 3;
    cp = b0 & 0x07;
    if (b0 == 0xf0) low = 0x90;
    if (b0 == 0xf4) high = 0x8f;
  } else {
    return {};
  }
  for (size_t k = 1; k <= need; ++k) {
    if (i + k >= s.size()) return {0, 0, k};
    const uint8_t b = byte(i + k);
    if (b < low || b > high) return {0, 0, k};
    low = 0x80;
    high = 0xbf;
    cp = (cp << 6) | (b & 0x3f);
  }
  return {cp, need + 1, 0};
}

// The Unicode White_Space property.
bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f ||
         c == 0x3000;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  for (size_t i = 0; i < bytes.size();) {
    const Decoded d = decode_at(bytes, i);
    if (d.length == 0) return false;
    i += d.length;
  }
  return true;
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size();) {
    const Decoded d = decode_at(bytes, i);
    if (d.length > 0) {
      out.append(bytes.substr(i, d.length));
      i += d.length;
    } else {
      out.append("\xEF\xBF\xBD");
      i += d.invalid_length;
    }
  }
  return out;
}

std::string_view trim_unicode_space(std::string_view text) {
  while (!text.empty()) {
    const Decoded d = decode_at(text, 0);
    if (d.length == 0 || !is_unicode_space(d.code_point)) break;
    text.remove_prefix(d.length);
  }
  while (!text.empty()) {
    size_t start = text.size() - 1;
    while (start > 0 && (static_cast<uint8_t>(text[start]) & 0xc0) == 0x80) --start;
    const Decoded d = decode_at(text, start);
    if (d.length != text.size() - start || !is_unicode_space(d.code_point)) break;
    text.remove_suffix(d.length);
  }
  return text;
}

std::string join_segments(std::span<const std::optional<std::string>> segments) {
  std::string text;
  for (size_t i = 0; i < segments.size(); ++i) {
    const std::optional<std::string>& segment = segments[i];
    if (!segment) continue;
    // A character broken across tokens must not cost the whole transcript.
    text.append(trim_unicode_space(utf8_lossy(*segment)));
    if (i + 1 < segments.size()) text.push_back(' ');
  }
  return std::string(trim_unicode_space(text));
}

}  // namespace hq
