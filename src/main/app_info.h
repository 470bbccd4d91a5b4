#pragma once
#include "base/json.h"

namespace hq {
// The answer of "get_app_info": {"platform", "version"}.
Json get_app_info();
// "macos" on Apple, "linux" elsewhere.
const char* platform_name();
}  // namespace hq
