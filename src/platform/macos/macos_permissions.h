#pragma once
// Permissions on macOS: AVFoundation for the microphone, the Accessibility trust for keystrokes.

#include <memory>

#include "platform/platform.h"

namespace hq {

std::unique_ptr<PermissionProbe> make_macos_permission_probe();

}  // namespace hq
