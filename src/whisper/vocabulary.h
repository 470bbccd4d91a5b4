#pragma once
// The user's vocabulary as the engine's initial prompt: names, jargon and spellings it should
// prefer. The prompt has a token budget; a list that does not fit is cut after the last whole
// entry that does.

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace hq {

struct VocabularyPrompt {
  std::string text;          // empty: no prompt
  size_t entries_used = 0;   // the first entries of the list that made it into `text`
  size_t entries_total = 0;  // entries that are not blank
};

// Joins the non-blank entries (trimmed) with ", " as long as `count_tokens` of the joined text
// stays within `token_budget`.
VocabularyPrompt fit_vocabulary(const std::vector<std::string>& entries,
                                const std::function<size_t(const std::string&)>& count_tokens,
                                size_t token_budget);

}  // namespace hq
