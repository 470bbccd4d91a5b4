#pragma once
// The audio-capture layer on the PulseAudio client library (also served by PipeWire's Pulse
// server): the default device is the server's default source, its configuration that source's
// own sample spec.

#include <memory>

#include "platform/platform.h"

namespace hq {

std::unique_ptr<AudioBackend> make_pulse_audio_backend();

}  // namespace hq
