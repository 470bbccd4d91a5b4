#pragma once
// Reading a command's named arguments, with the bridge's argument errors.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"

namespace hq {

// Limits for texts that come from outside (commands, settings.json): anything longer is refused
// before any work is done on it, so a megabyte hotkey can neither stall the program nor be
// echoed into a status message.
inline constexpr std::size_t kMaxModelNameBytes = 128;
inline constexpr std::size_t kMaxLanguageBytes = 32;
inline constexpr std::size_t kMaxHotkeyBytes = 256;
inline constexpr std::size_t kMaxTabBytes = 64;
inline constexpr std::size_t kMaxEchoedBytes = 64;

// "<what> is too long: <n> bytes, at most <max>" when `value` is longer than `max_bytes`.
Status within_length(std::string_view value, std::size_t max_bytes, std::string_view what);

// "invalid type: string \"x\"" style description of a JSON value, for reading errors.
std::string describe_json_value(const Json& value);

Result<std::string> string_arg(const Json& args, const std::string& key,
                               const std::string& command);
Result<bool> bool_arg(const Json& args, const std::string& key, const std::string& command);
// Null or absent mean "none".
Result<std::optional<std::string>> optional_string_arg(const Json& args, const std::string& key,
                                                       const std::string& command);
// The error for an argument that is present but cannot be read: `reason` is the reader's text.
Error invalid_arg(const std::string& key, const std::string& command, const std::string& reason);

}  // namespace hq
