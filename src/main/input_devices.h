#pragma once
// The command "get_input_devices": the microphones the user can choose for dictation.

#include "base/json.h"
#include "base/result.h"
#include "main/app.h"

namespace hq {

// [{"id", "name", "isDefault"}], in the audio layer's order. Error:
// "Failed to list microphones: <error>".
Result<Json> get_input_devices(App& app);

}  // namespace hq
