#pragma once
// The user's replacement rules, applied to a transcript before it is delivered: each rule swaps
// a word or phrase, in any letter case, for its own text.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace hq {

struct Replacement {
  std::string from;
  std::string to;

  bool operator==(const Replacement&) const = default;
};

// Replacements never grow a transcript past this many bytes: a few rules that each double their
// words would otherwise make millions of characters, typed for hours and stored in the history.
inline constexpr size_t kMaxReplacedTextBytes = 64 * 1024;

struct ReplacedText {
  std::string text;
  // 0 when every rule was applied; otherwise the rule (counted from 1, in list order) that would
  // have grown the text past the limit: neither it nor any rule after it was applied.
  size_t stopped_at_rule = 0;
};

// Applies `rules` one after another, in list order, each to the result of the ones before it.
// A rule replaces every occurrence of its `from` that stands as whole words (letters and digits
// of any script; an apostrophe inside a word belongs to it), compared without regard to case;
// white space inside `from` matches any run of white space. `to` is inserted exactly as written
// and is not searched again by the same rule; when it begins (ends) with a line break, the spaces
// and tabs just before (after) the match go. Rules with an empty `from` do nothing. A rule whose
// result would be longer than `max_bytes` (and longer than the text it was given) stops the
// replacing: the text is that of the rules before it.
ReplacedText apply_replacements(std::string_view text, const std::vector<Replacement>& rules,
                                size_t max_bytes = kMaxReplacedTextBytes);

// "Replacements stopped at rule <n> of <count>: the text would have grown past <max> KB." for an
// outcome that stopped, else empty.
std::string replacements_note(const ReplacedText& replaced, size_t rule_count,
                              size_t max_bytes = kMaxReplacedTextBytes);

}  // namespace hq
