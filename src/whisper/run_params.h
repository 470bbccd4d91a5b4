#pragma once
// The engine's run parameters for one dictation. Kept apart so that tests can check them
// without running the engine; includes whisper.h, so only code that links whisper uses it.

#include <string>

#include "whisper.h"

namespace hq {

// `language` and `prompt` must outlive the parameters: they point into them. An empty prompt
// means none; otherwise the engine reads it as text that came just before this audio.
whisper_full_params make_run_params(const std::string& language, const std::string& prompt = {});

// The encoder window (the engine's audio_ctx, in encoder positions of 20 ms) for a run over
// `samples` at 16 kHz that need not pay for the model's full window: the audio and a little
// silence after it, or 0 (the model's full window) when that is no smaller. The engine steps
// through the audio a full window's length at a time whatever the window, so a window cut
// shorter than the audio would skip the audio between its end and the next step.
int fitted_audio_ctx(size_t samples, int model_audio_ctx);

}  // namespace hq
