#pragma once
// The engine's run parameters for one dictation. Kept apart so that tests can check them
// without running the engine; includes whisper.h, so only code that links whisper uses it.

#include <string>

#include "whisper.h"

namespace hq {

// `language` and `prompt` must outlive the parameters: they point into them. An empty prompt
// means none; otherwise the engine reads it as text that came just before this audio.
whisper_full_params make_run_params(const std::string& language, const std::string& prompt = {});

}  // namespace hq
