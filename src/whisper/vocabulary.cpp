#include "whisper/vocabulary.h"

namespace hq {
namespace {

// White space as the engine's tokenizer sees it (its regular expression's \s in the C locale).
constexpr std::string_view kBlanks = " \t\n\v\f\r";

bool is_blank(char c) {
  return kBlanks.find(c) != std::string_view::npos;
}

}  // namespace

std::vector<std::string_view> prompt_pieces(std::string_view text) {
  std::vector<std::string_view> pieces;
  size_t start = 0;
  for (size_t at = 1; at + 1 < text.size(); ++at) {
    if (is_blank(text[at]) && !is_blank(text[at + 1])) {
      pieces.push_back(text.substr(start, at - start));
      start = at;
    }
  }
  if (start < text.size()) pieces.push_back(text.substr(start));
  return pieces;
}

size_t count_vocabulary_entries(const std::vector<std::string>& entries) {
  size_t count = 0;
  for (const std::string& entry : entries)
    if (entry.find_first_not_of(kBlanks) != std::string::npos) ++count;
  return count;
}

VocabularyPrompt fit_vocabulary(const std::vector<std::string>& entries,
                                const CountPieceTokens& count_piece, size_t token_budget) {
  VocabularyPrompt prompt;
  // The prompt's tokens, those of its last piece among them: the separator after it joins that
  // piece, so it is counted again with the separator.
  size_t tokens = 0;
  size_t last_piece_tokens = 0;
  size_t last_piece_start = 0;
  bool full = false;
  for (const std::string& entry : entries) {
    const size_t first = entry.find_first_not_of(kBlanks);
    if (first == std::string::npos) continue;
    ++prompt.entries_total;
    if (full) continue;
    const size_t last = entry.find_last_not_of(kBlanks);
    const std::string_view word = std::string_view(entry).substr(first, last - first + 1);

    // Pieces of the candidate that the prompt so far does not have: its last piece with the
    // comma, then " " and the entry (the blank before the entry starts a piece of its own).
    std::vector<std::string> fresh;
    size_t candidate = tokens;
    if (!prompt.text.empty()) {
      fresh.push_back(prompt.text.substr(last_piece_start) + ",");
      candidate -= last_piece_tokens;
    }
    const std::string spaced = (prompt.text.empty() ? "" : " ") + std::string(word);
    for (std::string_view piece : prompt_pieces(spaced)) fresh.emplace_back(piece);

    size_t fresh_last = 0;
    for (size_t i = 0; i < fresh.size(); ++i) {
      const std::string& piece = fresh[i];
      // The comma that joins the last piece may take it one byte past the limit.
      const bool joined = i == 0 && !prompt.text.empty();
      if (piece.size() > kMaxTokenizedPieceBytes + (joined ? 1 : 0)) {
        full = true;
        break;
      }
      fresh_last = count_piece(piece);
      candidate += fresh_last;
      if (candidate > token_budget) {
        full = true;
        break;
      }
    }
    if (full) continue;
    prompt.text += prompt.text.empty() ? "" : ", ";
    prompt.text += word;
    tokens = candidate;
    last_piece_tokens = fresh_last;
    last_piece_start = prompt.text.size() - fresh.back().size();
    ++prompt.entries_used;
  }
  return prompt;
}

}  // namespace hq
