#pragma once
// The user's replacement rules, applied to a transcript before it is delivered: each rule swaps
// a word or phrase, in any letter case, for its own text.

#include <string>
#include <string_view>
#include <vector>

namespace hq {

struct Replacement {
  std::string from;
  std::string to;

  bool operator==(const Replacement&) const = default;
};

// Applies `rules` one after another, in list order, each to the result of the ones before it.
// A rule replaces every occurrence of its `from` that stands as whole words (letters and digits
// of any script; an apostrophe inside a word belongs to it), compared without regard to case;
// white space inside `from` matches any run of white space. `to` is inserted exactly as written
// and is not searched again by the same rule; when it begins (ends) with a line break, the spaces
// and tabs just before (after) the match go. Rules with an empty `from` do nothing.
std::string apply_replacements(std::string_view text, const std::vector<Replacement>& rules);

}  // namespace hq
