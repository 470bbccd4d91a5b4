#include "main/json_args.h"

namespace hq {

std::string describe_json_value(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return "integer `" + value.dump() + "`";
    case Json::value_t::number_float: return "floating point `" + value.dump() + "`";
    case Json::value_t::string: {
      // Quoted whole when short; a long text is never echoed back (it may be megabytes).
      const auto& text = value.get_ref<const std::string&>();
      if (text.size() <= kMaxEchoedBytes) return "string " + value.dump();
      return "string of " + std::to_string(text.size()) + " bytes";
    }
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "value";
  }
}

Status within_length(std::string_view value, std::size_t max_bytes, std::string_view what) {
  if (value.size() <= max_bytes) return {};
  return Error{std::string(what) + " is too long: " + std::to_string(value.size()) +
               " bytes, at most " + std::to_string(max_bytes)};
}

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
