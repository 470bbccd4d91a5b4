#include "main/json_args.h"

#include <cmath>
#include <cstdint>

namespace hq {

Error invalid_arg(const std::string& key, const std::string& command, const std::string& reason) {
  return Error{"invalid args `" + key + "` for command `" + command + "`: " + reason};
}

namespace {

Error missing_arg(const std::string& key, const std::string& command) {
  return invalid_arg(key, command, "command " + command + " missing required key " + key);
}

}  // namespace

Result<std::string> string_arg(const Json& args, const std::string& key, const std::string& command) {
  auto it = args.find(key);
  if (it == args.end()) return missing_arg(key, command);
  if (!it->is_string())
    return invalid_arg(key, command, "invalid type: " + describe_json_value(*it) + ", expected a string");
  return it->get<std::string>();
}

Result<bool> bool_arg(const Json& args, const std::string& key, const std::string& command) {
  auto it = args.find(key);
  if (it == args.end()) return missing_arg(key, command);
  if (!it->is_boolean())
    return invalid_arg(key, command, "invalid type: " + describe_json_value(*it) + ", expected a boolean");
  return it->get<bool>();
}

Result<std::optional<std::string>> optional_string_arg(const Json& args, const std::string& key,
                                                       const std::string& command) {
  auto it = args.find(key);
  if (it == args.end() || it->is_null()) return std::optional<std::string>{};
  if (!it->is_string())
    return invalid_arg(key, command, "invalid type: " + describe_json_value(*it) + ", expected a string");
  return std::optional<std::string>{it->get<std::string>()};
}

Result<double> number_arg(const Json& args, const std::string& key, const std::string& command) {
  auto it = args.find(key);
  if (it == args.end()) return missing_arg(key, command);
  if (!it->is_number())
    return invalid_arg(key, command, "invalid type: " + describe_json_value(*it) + ", expected a number");
  return it->get<double>();
}

Result<std::optional<std::size_t>> optional_count_arg(const Json& args, const std::string& key,
                                                      const std::string& command) {
  auto it = args.find(key);
  if (it == args.end() || it->is_null()) return std::optional<std::size_t>{};
  // A page's JSON numbers are doubles: 20.0 is as whole as 20.
  const bool whole = it->is_number_unsigned() ||
                     (it->is_number_integer() && it->get<std::int64_t>() >= 0) ||
                     (it->is_number_float() && it->get<double>() >= 0 &&
                      it->get<double>() <= 1e15 && it->get<double>() == std::floor(it->get<double>()));
  if (!whole)
    return invalid_arg(key, command,
                       "invalid type: " + describe_json_value(*it) + ", expected a whole number from 0");
  if (it->is_number_float())
    return std::optional<std::size_t>{static_cast<std::size_t>(it->get<double>())};
  return std::optional<std::size_t>{static_cast<std::size_t>(it->get<std::uint64_t>())};
}

}  // namespace hq
