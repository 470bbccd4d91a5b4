#include "main/json_args.h"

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

}  // namespace hq
