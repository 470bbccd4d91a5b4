#pragma once
// The audio-capture layer on Core Audio: the system's default input device, its nominal sample
// rate and input channels, and an AUHAL input unit that delivers interleaved blocks.

#include <memory>

#include "platform/platform.h"

namespace hq {

std::unique_ptr<AudioBackend> make_core_audio_backend();

}  // namespace hq
