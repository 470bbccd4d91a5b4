#pragma once
#include "base/json.h"

namespace hq {
// The answer of "get_capabilities": what this build can do, constant for the process.
Json get_capabilities();
}  // namespace hq
