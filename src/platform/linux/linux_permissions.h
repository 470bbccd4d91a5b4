#pragma once
// Permissions on Linux: no microphone permission to ask for; keystrokes need XTest.

#include <memory>

#include "permissions.h"

namespace hq {

std::unique_ptr<PermissionProbe> make_linux_permission_probe();

}  // namespace hq
