#include "main/vocabulary_usage.h"

#include "base/utf8.h"

namespace hq {
namespace {

// The earlier words kept in a piece's prompt: the end of a sentence or two, which is what
// carries the dictation across pieces, and the tokens kept free for them.
constexpr size_t kEarlierTextBytes = 160;
constexpr size_t kEarlierTextTokens = 80;

// The last `kEarlierTextBytes` or fewer of `text`, from the start of a word (or, for scripts
// without spaces, of a character).
std::string text_tail(const std::string& text) {
  if (text.size() <= kEarlierTextBytes) return text;
  size_t from = text.size() - kEarlierTextBytes;
  if (const size_t space = text.find(' ', from); space != std::string::npos) {
    from = space + 1;
  } else {
    while (from < text.size() && is_utf8_continuation_byte(text[from])) ++from;
  }
  return text.substr(from);
}

}  // namespace

std::string dictation_prompt(const Transcriber& transcriber,
                             const std::vector<std::string>& vocabulary,
                             const std::string& earlier_text) {
  const std::string earlier = text_tail(earlier_text);
  const auto words =
      transcriber.vocabulary_prompt(vocabulary, earlier.empty() ? 0 : kEarlierTextTokens);
  if (!words || words->text.empty()) return earlier;
  if (earlier.empty()) return words->text;
  return words->text + ". " + earlier;
}

Json vocabulary_usage_json(App& app) {
  const AppSettings settings = app.state.settings.get();
  const std::vector<std::string>& entries = settings.vocabulary;
  // While speaking, every piece after the first also carries earlier words: what is in use is
  // what fits beside them.
  const auto prompt = app.state.transcriber.vocabulary_prompt(
      entries, settings.transcribe_while_speaking ? kEarlierTextTokens : 0);
  Json usage;
  usage["inUse"] = prompt ? Json(prompt->entries_used) : Json(nullptr);
  usage["total"] = count_vocabulary_entries(entries);
  return usage;
}

}  // namespace hq
