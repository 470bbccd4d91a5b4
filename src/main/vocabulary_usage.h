#pragma once
// The command "get_vocabulary_usage": how many vocabulary entries fit into the engine's prompt.

#include "base/json.h"
#include "main/app.h"

namespace hq {

// {"inUse": <entries in the prompt>, "total": <entries>}; "inUse" is null while no model is
// loaded (the prompt's room is the model's).
Json vocabulary_usage_json(App& app);

}  // namespace hq
