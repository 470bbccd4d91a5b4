#pragma once
// Permissions on Linux: no microphone permission to ask for; keystrokes need a way to type.

#include <functional>
#include <memory>

#include "platform/platform.h"

namespace hq {

// Accessibility reads "granted" exactly when `can_type()` holds: this session's keyboard events
// reach other applications.
std::unique_ptr<PermissionProbe> make_linux_permission_probe(std::function<bool()> can_type);

}  // namespace hq
