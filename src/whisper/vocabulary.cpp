#include "whisper/vocabulary.h"

namespace hq {

VocabularyPrompt fit_vocabulary(const std::vector<std::string>& entries,
                                const std::function<size_t(const std::string&)>& count_tokens,
                                size_t token_budget) {
  VocabularyPrompt prompt;
  bool full = false;
  for (const std::string& entry : entries) {
    const size_t first = entry.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) continue;
    ++prompt.entries_total;
    if (full) continue;
    const size_t last = entry.find_last_not_of(" \t\r\n");
    std::string longer = prompt.text.empty() ? "" : prompt.text + ", ";
    longer += entry.substr(first, last - first + 1);
    // Tokens do not simply add up across the separator, so the whole candidate is counted.
    if (count_tokens(longer) > token_budget) {
      full = true;
      continue;
    }
    prompt.text = std::move(longer);
    ++prompt.entries_used;
  }
  return prompt;
}

}  // namespace hq
