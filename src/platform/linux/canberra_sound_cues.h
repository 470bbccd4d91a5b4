#pragma once
// Sound cues on libcanberra, the desktop's event-sound library (PulseAudio backend).

#include <memory>

#include "platform/platform.h"

namespace hq {

std::unique_ptr<SoundCuePlayer> make_canberra_sound_cues();

}  // namespace hq
