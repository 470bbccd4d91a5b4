#pragma once
// The recording controller: starting and stopping a microphone recording.

#include "main/app.h"
#include "main/result.h"

namespace hq {

// Both run on the main thread (commands, hotkey handler).
Status start_recording_inner(const AppHandle& app);
Status stop_recording_inner(const AppHandle& app);

}  // namespace hq
