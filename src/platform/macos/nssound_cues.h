#pragma once
// Sound cues on macOS: the cue files in the bundle's Resources/sounds, played with AppKit's
// NSSound.

#include <memory>

#include "platform/platform.h"

namespace hq {

std::unique_ptr<SoundCuePlayer> make_nssound_cues();

}  // namespace hq
