#pragma once
// The program's JSON type: key order is insertion order, so records serialize in field order.
#include <nlohmann/json.hpp>

namespace hq {
using Json = nlohmann::ordered_json;
}
