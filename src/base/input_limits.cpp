#include "base/input_limits.h"

#include "base/utf8.h"

namespace hq {

std::string describe_json_value(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      return "integer `" + value.dump() + "`";
    case Json::value_t::number_float:
      return "floating point `" + value.dump() + "`";
    case Json::value_t::string: {
      // Quoted whole when short; a long text is never echoed back (it may be megabytes).
      const auto& text = value.get_ref<const std::string&>();
      if (text.size() <= kMaxEchoedBytes) return "string " + value.dump();
      return "string of " + std::to_string(text.size()) + " bytes";
    }
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    default:
      return "value";
  }
}

std::string echoed(std::string_view value) {
  if (value.size() <= kMaxEchoedBytes) return std::string(value);
  return std::string(utf8_prefix(value, kMaxEchoedBytes)) + "\u2026 (" + std::to_string(value.size()) + " bytes)";
}

Status within_length(std::string_view value, std::size_t max_bytes, std::string_view what) {
  if (value.size() <= max_bytes) return {};
  return Error{std::string(what) + " is too long: " + std::to_string(value.size()) +
               " bytes, at most " + std::to_string(max_bytes)};
}

Status within_count(std::size_t count, std::size_t max_count, std::string_view what) {
  if (count <= max_count) return {};
  return Error{std::string(what) + " has too many entries: " + std::to_string(count) +
               ", at most " + std::to_string(max_count)};
}

}  // namespace hq
