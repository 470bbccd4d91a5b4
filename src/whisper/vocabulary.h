#pragma once
// The user's vocabulary as the engine's initial prompt: names, jargon and spellings it should
// prefer. The prompt has a token budget; a list that does not fit is cut after the last whole
// entry that does.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace hq {

struct VocabularyPrompt {
  std::string text;          // empty: no prompt
  size_t entries_used = 0;   // the first entries of the list that made it into `text`
  size_t entries_total = 0;  // entries that are not blank
};

// The engine's tokenizer splits its text into words with a regular expression that recurses
// once per character of a word, and matches each word against its vocabulary in time that grows
// with the cube of the word's length: a word of tens of thousands of characters overflows the
// stack, one of thousands takes seconds. So it is only ever handed pieces of at most this many
// bytes (and the comma that may follow one), and an entry with a longer piece does not fit. No
// real vocabulary word comes close: this is 170 Chinese characters without a space, or 512
// letters.
inline constexpr size_t kMaxTokenizedPieceBytes = 512;

// The pieces the engine tokenizes independently: `text` is cut before every blank character
// that comes right before a non-blank one, where the engine's tokenizer always starts a new
// word whatever came before it. The tokens of the pieces add up to the tokens of the whole.
std::vector<std::string_view> prompt_pieces(std::string_view text);

// The entries that are not blank.
size_t count_vocabulary_entries(const std::vector<std::string>& entries);

// The number of tokens of one piece (at most kMaxTokenizedPieceBytes long).
using CountPieceTokens = std::function<size_t(std::string_view)>;

// Joins the non-blank entries (trimmed) with ", " as long as the joined text's tokens, counted
// piece by piece with `count_piece`, stay within `token_budget` and none of its pieces is too
// long to tokenize. Each piece is counted once.
VocabularyPrompt fit_vocabulary(const std::vector<std::string>& entries,
                                const CountPieceTokens& count_piece, size_t token_budget);

}  // namespace hq
