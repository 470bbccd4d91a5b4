#pragma once
// Reading a command's named arguments, with the bridge's argument errors.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/input_limits.h"
#include "base/json.h"
#include "base/result.h"

namespace hq {

Result<std::string> string_arg(const Json& args, const std::string& key,
                               const std::string& command);
Result<bool> bool_arg(const Json& args, const std::string& key, const std::string& command);
// Null or absent mean "none".
Result<std::optional<std::string>> optional_string_arg(const Json& args, const std::string& key,
                                                       const std::string& command);
Result<double> number_arg(const Json& args, const std::string& key, const std::string& command);
// A whole number from 0 up; null or absent mean "none".
Result<std::optional<std::size_t>> optional_count_arg(const Json& args, const std::string& key,
                                                      const std::string& command);
// The error for an argument that is present but cannot be read: `reason` is the reader's text.
Error invalid_arg(const std::string& key, const std::string& command, const std::string& reason);

}  // namespace hq
