#include "text/dictation_joining.h"

#include <string_view>

#include "base/utf8.h"

namespace hq {
namespace {

char32_t first_char(std::string_view text) {
  return text.empty() ? 0 : decode_utf8_at(text, 0).code_point;
}

char32_t last_char(std::string_view text) {
  if (text.empty()) return 0;
  std::size_t start = text.size() - 1;
  while (start > 0 && is_utf8_continuation_byte(text[start])) --start;
  return decode_utf8_at(text, start).code_point;
}

// Punctuation written straight after the word before it: . , ; : ! ? ) ] } % … ” ’ » ›
constexpr std::u32string_view kAttachesToPrevious = U".,;:!?)]}%\u2026\u201D\u2019\u00BB\u203A";
// Punctuation written straight before the word after it: ( [ { “ ‘ « ‹ ¿ ¡
constexpr std::u32string_view kAttachesToNext = U"([{\u201C\u2018\u00AB\u2039\u00BF\u00A1";

// Scripts written without spaces between words, with their punctuation and full-width forms.
bool unspaced_script(char32_t c) {
  return (c >= 0x3000 && c <= 0x30FF) ||  // CJK punctuation, hiragana, katakana
         (c >= 0x3400 && c <= 0x4DBF) ||  // CJK extension A
         (c >= 0x4E00 && c <= 0x9FFF) ||  // CJK unified ideographs
         (c >= 0xF900 && c <= 0xFAFF) ||  // CJK compatibility ideographs
         (c >= 0xFF00 && c <= 0xFFEF) ||  // full-width and half-width forms
         (c >= 0x20000 && c <= 0x3FFFF);  // CJK extensions B and beyond
}

}  // namespace

bool needs_space_between(std::string_view previous, std::string_view next) {
  const char32_t before = last_char(previous);
  const char32_t after = first_char(next);
  if (before == 0 || after == 0) return false;
  if (is_unicode_space(before) || is_unicode_space(after)) return false;
  if (kAttachesToNext.find(before) != std::u32string_view::npos ||
      kAttachesToPrevious.find(after) != std::u32string_view::npos)
    return false;
  return !unspaced_script(before) && !unspaced_script(after);
}

std::string_view joining_prefix(const std::optional<DeliveredDictation>& previous,
                                std::string_view next,
                                std::chrono::steady_clock::time_point started,
                                std::optional<uint64_t> window) {
  if (!previous) return {};
  if (started - previous->delivered_at > kJoinDictationsWithin) return {};
  // An unknown window is another one than a known window: where the desktop tells only some
  // windows apart (XWayland's), those it does not are all unknown.
  if (window != previous->window) return {};
  return needs_space_between(previous->text, next) ? " " : "";
}

}  // namespace hq
