#include "main/vocabulary_usage.h"

namespace hq {

Json vocabulary_usage_json(App& app) {
  const std::vector<std::string> entries = app.state.settings.get().vocabulary;
  const auto prompt = app.state.transcriber.vocabulary_prompt(entries);
  Json usage;
  usage["inUse"] = prompt ? Json(prompt->entries_used) : Json(nullptr);
  usage["total"] = fit_vocabulary(
                       entries, [](const std::string&) { return size_t{0}; }, 0)
                       .entries_total;
  return usage;
}

}  // namespace hq
