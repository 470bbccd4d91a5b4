#pragma once
// The user's vocabulary in the engine's prompt, and the command "get_vocabulary_usage": how many
// of its entries fit.

#include <string>
#include <vector>

#include "base/json.h"
#include "main/app.h"
#include "whisper/transcriber.h"

namespace hq {

// The prompt of one engine run: the vocabulary, cut to what the loaded model can take, then the
// last words of what was said before this piece (empty for a whole recording). The engine keeps
// the end of a prompt that is too long, so room is left for those words and the vocabulary is
// never cut in the middle of an entry.
std::string dictation_prompt(const Transcriber& transcriber,
                             const std::vector<std::string>& vocabulary,
                             const std::string& earlier_text);

// {"inUse": <entries in the prompt>, "total": <entries>}; "inUse" is null while no model is
// loaded (the prompt's room is the model's).
Json vocabulary_usage_json(App& app);

}  // namespace hq
