#include "main/app.h"

#include "audio/audio_backend.h"
#include "audio/sound_cues.h"
#include "main/autostart.h"
#include "main/hotkey.h"
#include "permissions.h"
#include "text_injector.h"

namespace hq {

PlatformServices::PlatformServices() = default;
PlatformServices::PlatformServices(PlatformServices&&) noexcept = default;
PlatformServices& PlatformServices::operator=(PlatformServices&&) noexcept = default;
PlatformServices::~PlatformServices() = default;

}  // namespace hq
