#pragma once
// The transcription job: turns a finished recording into delivered and stored text.

#include "main/app.h"

namespace hq {

// Runs on its own detached thread with a copy of the handle; reports through events.
void run_transcription(AppHandle app);

}  // namespace hq
