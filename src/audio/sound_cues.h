#pragma once
// Short sounds that tell the ear when a recording starts, stops, or is cancelled or fails (the
// pill may be hidden). The cue files ship with the program ("sounds" in its resource folder,
// written at build time by tools/make_sound_cues.cpp); each OS plays them its own way.

#include <filesystem>
#include <string_view>

#include "platform/platform.h"

namespace hq {

// The cue's file name inside the "sounds" folder, e.g. "hushquill-start.wav".
std::string_view sound_cue_file(SoundCue cue);

}  // namespace hq
