#pragma once
#include <string>

#include "base/json.h"

namespace hq {
// The answer of "get_app_info": {"platform", "version", "settingsNotice"}, the last saying what
// went wrong reading "settings.json" (empty when nothing did).
Json get_app_info(const std::string& settings_notice);
// "macos" on Apple, "linux" elsewhere.
const char* platform_name();
}  // namespace hq
