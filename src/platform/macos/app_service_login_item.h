#pragma once
// Launch at login through ServiceManagement's SMAppService.mainApp (macOS 13): the decisions are
// platform/macos/login_items.h's.

#include <filesystem>
#include <memory>

#include "platform/platform.h"

namespace hq {

// `executable`: the running program. The launch agent earlier versions wrote is retired by it.
std::unique_ptr<LoginItemRegistrar> make_app_service_login_item(std::filesystem::path executable);

}  // namespace hq
