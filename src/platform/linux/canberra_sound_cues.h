#pragma once
// Sound cues on libcanberra, the desktop's event-sound library (PulseAudio backend).

#include <memory>

#include "audio/sound_cues.h"

namespace hq {

std::unique_ptr<SoundCuePlayer> make_canberra_sound_cues();

}  // namespace hq
