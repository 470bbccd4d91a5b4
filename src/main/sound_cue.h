#pragma once
// Plays a recording's sound cue when the setting `soundCues` is on.

#include "audio/sound_cues.h"
#include "main/app.h"

namespace hq {

// Returns at once; does nothing without a player or a resource folder. Any thread.
void play_sound_cue(App& app, SoundCue cue);

}  // namespace hq
