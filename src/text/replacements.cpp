#include "text/replacements.h"

#include <locale.h>
#include <wctype.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <optional>

#include "base/utf8.h"

// newlocale() is declared in <xlocale.h> where the C library keeps that header (Apple's).
#if __has_include(<xlocale.h>)
#include <xlocale.h>
#endif

namespace hq {
namespace {

// The C library's character tables know every script, but only under a UTF-8 locale; one is
// opened once for this module (the program's own locale may be plain "C").
class UnicodeTables {
 public:
  UnicodeTables() {
    for (const char* name : {"C.UTF-8", "en_US.UTF-8", "UTF-8"}) {
      locale_ = newlocale(LC_CTYPE_MASK, name, locale_t(nullptr));
      if (locale_) break;
    }
  }
  ~UnicodeTables() {
    if (locale_) freelocale(locale_);
  }
  UnicodeTables(const UnicodeTables&) = delete;
  UnicodeTables& operator=(const UnicodeTables&) = delete;

  char32_t fold(char32_t c) const {
    if (c == U'\u03C2') return U'\u03C3';  // final sigma is the same letter as sigma
    if (!locale_) return c < 0x80 ? char32_t(std::tolower(int(c))) : c;
    return char32_t(towlower_l(wint_t(c), locale_));
  }
  bool is_word(char32_t c) const {
    if (c == U'_') return true;
    if (!locale_) return c < 0x80 ? std::isalnum(int(c)) != 0 : c > 0x7F;
    return iswalnum_l(wint_t(c), locale_) != 0;
  }
  bool is_space(char32_t c) const {
    if (!locale_) return c < 0x80 && std::isspace(int(c));
    return iswspace_l(wint_t(c), locale_) != 0 || c == U'\u00A0';
  }

 private:
  locale_t locale_ = locale_t(nullptr);
};

const UnicodeTables& tables() {
  static const UnicodeTables instance;
  return instance;
}

// One character of the text and where its bytes begin. Broken UTF-8 reads as U+FFFD, which never
// matches, so those bytes are copied through unchanged.
struct Char {
  char32_t code;
  size_t offset;
};

std::vector<Char> decode(std::string_view s) {
  std::vector<Char> out;
  for_each_utf8_char(s, [&](const Utf8Char& c, size_t offset) {
    out.push_back({c.code_point, offset});
  });
  return out;
}

bool is_apostrophe(char32_t c) {
  return c == U'\'' || c == U'\u2019';
}

// Whether text[i] continues a word that text[i - 1] belongs to (or the reverse): letters and
// digits, and an apostrophe between two of them ("don't", "O'Neill").
bool joins_word(const std::vector<Char>& text, size_t i) {
  const UnicodeTables& t = tables();
  if (i == 0 || i >= text.size()) return false;
  const char32_t before = text[i - 1].code, after = text[i].code;
  if (t.is_word(before) && t.is_word(after)) return true;
  if (is_apostrophe(before) && t.is_word(after)) return i >= 2 && t.is_word(text[i - 2].code);
  if (t.is_word(before) && is_apostrophe(after))
    return i + 1 < text.size() && t.is_word(text[i + 1].code);
  return false;
}

// The end of a match of `pattern` (folded, white space collapsed to one space) at text[at], or 0.
size_t match_at(const std::vector<Char>& text, size_t at, const std::u32string& pattern) {
  const UnicodeTables& t = tables();
  size_t i = at;
  for (char32_t p : pattern) {
    if (i >= text.size()) return 0;
    if (p == U' ') {
      if (!t.is_space(text[i].code)) return 0;
      while (i < text.size() && t.is_space(text[i].code)) ++i;
    } else {
      if (t.fold(text[i].code) != p) return 0;
      ++i;
    }
  }
  return i;
}

std::u32string folded_pattern(std::string_view from) {
  const UnicodeTables& t = tables();
  std::u32string pattern;
  for (const Char& c : decode(from)) {
    if (t.is_space(c.code)) {
      if (!pattern.empty() && pattern.back() != U' ') pattern.push_back(U' ');
    } else {
      pattern.push_back(t.fold(c.code));
    }
  }
  // Leading and trailing white space in a rule is a typing slip, not part of what it matches.
  if (!pattern.empty() && pattern.back() == U' ') pattern.pop_back();
  if (!pattern.empty() && pattern.front() == U' ') pattern.erase(0, 1);
  return pattern;
}

// Spaces and tabs: the white space that separates words on one line.
bool is_blank(char32_t c) {
  return c == U' ' || c == U'\t';
}

bool starts_with_line_break(std::string_view s) {
  return !s.empty() && (s.front() == '\n' || s.front() == '\r');
}

bool ends_with_line_break(std::string_view s) {
  return !s.empty() && (s.back() == '\n' || s.back() == '\r');
}

// The text with `rule` applied, or nothing when that would be longer than `max_bytes` and than
// the text itself (a rule that does not grow the text is always applied).
std::optional<std::string> apply_rule(const std::string& text, const Replacement& rule,
                                      size_t max_bytes) {
  const std::u32string pattern = folded_pattern(rule.from);
  if (pattern.empty()) return text;
  const size_t limit = std::max(max_bytes, text.size());
  const std::vector<Char> chars = decode(text);
  auto offset = [&](size_t index) {
    return index < chars.size() ? chars[index].offset : text.size();
  };

  // A line break the rule produces starts or ends a line: the spaces that separated the spoken
  // words around it would be left dangling there.
  const bool breaks_before = starts_with_line_break(rule.to);
  const bool breaks_after = ends_with_line_break(rule.to);

  std::string out;
  size_t copied = 0;  // bytes of `text` already in `out`
  size_t i = 0;
  while (i < chars.size()) {
    size_t end = match_at(chars, i, pattern);
    if (end == 0 || joins_word(chars, i) || joins_word(chars, end)) {
      ++i;
      continue;
    }
    std::string_view before(text.data() + copied, offset(i) - copied);
    if (breaks_before)
      while (!before.empty() && is_blank(static_cast<unsigned char>(before.back())))
        before.remove_suffix(1);
    out += before;
    out += rule.to;
    if (breaks_after)
      while (end < chars.size() && is_blank(chars[end].code)) ++end;
    copied = offset(end);
    // What is left of the text is still to come: stop as soon as the result cannot fit.
    if (out.size() + (text.size() - copied) > limit) return std::nullopt;
    i = end;
  }
  out.append(text, copied, std::string::npos);
  return out;
}

}  // namespace

ReplacedText apply_replacements(std::string_view text, const std::vector<Replacement>& rules,
                                size_t max_bytes) {
  ReplacedText result{std::string(text), 0};
  for (size_t i = 0; i < rules.size(); ++i) {
    std::optional<std::string> replaced = apply_rule(result.text, rules[i], max_bytes);
    if (!replaced) {
      result.stopped_at_rule = i + 1;
      break;
    }
    result.text = std::move(*replaced);
  }
  return result;
}

std::string replacements_note(const ReplacedText& replaced, size_t rule_count, size_t max_bytes) {
  if (replaced.stopped_at_rule == 0) return {};
  return "Replacements stopped at rule " + std::to_string(replaced.stopped_at_rule) + " of " +
         std::to_string(rule_count) + ": the text would have grown past " +
         std::to_string(max_bytes / 1024) + " KB.";
}

}  // namespace hq
