#pragma once
// The engine's run parameters for one dictation. Kept apart so that tests can check them
// without running the engine; includes whisper.h, so only code that links whisper uses it.

#include <string>

#include "whisper.h"

namespace hq {

// `language` must outlive the parameters: they point into it (unless it is "auto").
whisper_full_params make_run_params(const std::string& language);

}  // namespace hq
