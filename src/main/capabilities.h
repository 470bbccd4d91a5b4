#pragma once
#include "base/json.h"
#include "platform/platform.h"

namespace hq {
// The answer of "get_capabilities": what this build and desktop session can do. Keys in sorted
// order.
Json get_capabilities(const DesktopSession& session);
}  // namespace hq
