#pragma once
// Texts that come from outside (commands, settings.json): how long they may be, and how a value
// that cannot be read is described in the error.

#include <cstddef>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"

namespace hq {

// Anything longer is refused before any work is done on it, so a megabyte hotkey can neither
// stall the program nor be echoed into a status message.
inline constexpr std::size_t kMaxModelNameBytes = 128;
inline constexpr std::size_t kMaxLanguageBytes = 32;
inline constexpr std::size_t kMaxHotkeyBytes = 256;
inline constexpr std::size_t kMaxTabBytes = 64;
inline constexpr std::size_t kMaxEchoedBytes = 64;

// "<what> is too long: <n> bytes, at most <max>" when `value` is longer than `max_bytes`.
Status within_length(std::string_view value, std::size_t max_bytes, std::string_view what);

// "invalid type: string \"x\"" style description of a JSON value, for reading errors.
std::string describe_json_value(const Json& value);

}  // namespace hq
