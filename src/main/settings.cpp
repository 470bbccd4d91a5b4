#include "main/settings.h"

#include <array>
#include <fstream>
#include <iterator>
#include <set>
#include <vector>

#include "main/json_args.h"
#include "main/paths.h"

namespace hq {
namespace {

constexpr std::array<std::string_view, 5> kRequiredKeys = {"model", "language", "hotkey",
                                                           "showNotification", "outputMode"};

Result<std::string> read_string(const Json& object, std::string_view key) {
  const Json& v = object.at(std::string(key));
  if (!v.is_string()) return Error{"invalid type: " + describe_json_value(v) + ", expected a string"};
  return v.get<std::string>();
}

Result<bool> read_bool(const Json& object, std::string_view key) {
  const Json& v = object.at(std::string(key));
  if (!v.is_boolean()) return Error{"invalid type: " + describe_json_value(v) + ", expected a boolean"};
  return v.get<bool>();
}

}  // namespace

std::string_view to_string(OutputMode mode) {
  return mode == OutputMode::ClipboardOnly ? "clipboardOnly" : "autoPaste";
}

Result<AppSettings> settings_from_json(const Json& value) {
  if (!value.is_object())
    return Error{"invalid type: " + describe_json_value(value) + ", expected struct AppSettings"};
  for (std::string_view key : kRequiredKeys)
    if (!value.contains(std::string(key))) return Error{"missing field `" + std::string(key) + "`"};

  AppSettings s;
  auto model = read_string(value, "model");
  if (!model) return Error{model.error()};
  auto language = read_string(value, "language");
  if (!language) return Error{language.error()};
  auto hotkey = read_string(value, "hotkey");
  if (!hotkey) return Error{hotkey.error()};
  auto show = read_bool(value, "showNotification");
  if (!show) return Error{show.error()};
  auto mode = read_string(value, "outputMode");
  if (!mode) return Error{mode.error()};
  if (mode.value() == "autoPaste") {
    s.output_mode = OutputMode::AutoPaste;
  } else if (mode.value() == "clipboardOnly") {
    s.output_mode = OutputMode::ClipboardOnly;
  } else {
    return Error{"unknown variant `" + mode.value() + "`, expected `autoPaste` or `clipboardOnly`"};
  }
  if (value.contains("restoreClipboard")) {
    auto restore = read_bool(value, "restoreClipboard");
    if (!restore) return Error{restore.error()};
    s.restore_clipboard = restore.value();
  }
  s.model = std::move(model.value());
  s.language = std::move(language.value());
  s.hotkey = std::move(hotkey.value());
  s.show_notification = show.value();
  return s;
}

Result<AppSettings> settings_from_text(std::string_view text) {
  // nlohmann keeps the last of two equal keys silently; remember the keys of each object so
  // that a repeated one is refused instead.
  std::vector<std::set<std::string>> open_objects;
  std::string duplicate;
  auto watch = [&](int /*depth*/, Json::parse_event_t event, Json& parsed) {
    switch (event) {
      case Json::parse_event_t::object_start: open_objects.emplace_back(); break;
      case Json::parse_event_t::object_end: open_objects.pop_back(); break;
      case Json::parse_event_t::key:
        if (!open_objects.back().insert(parsed.get<std::string>()).second && duplicate.empty())
          duplicate = parsed.get<std::string>();
        break;
      default: break;
    }
    return true;
  };
  Json value;
  try {
    value = Json::parse(text.begin(), text.end(), watch);
  } catch (const Json::exception& e) {
    return Error{e.what()};
  }
  if (!duplicate.empty()) return Error{"duplicate field `" + duplicate + "`"};
  return settings_from_json(value);
}

Json settings_to_json(const AppSettings& s) {
  Json j;
  j["model"] = s.model;
  j["language"] = s.language;
  j["hotkey"] = s.hotkey;
  j["showNotification"] = s.show_notification;
  j["outputMode"] = std::string(to_string(s.output_mode));
  j["restoreClipboard"] = s.restore_clipboard;
  return j;
}

std::string settings_file_text(const AppSettings& settings) {
  // Invalid UTF-8 cannot reach here (the reader refuses it), so dump() does not throw.
  return settings_to_json(settings).dump(2);
}

AppSettings load_settings_or_defaults() {
  std::ifstream in(config_root() / "settings.json", std::ios::binary);
  if (!in) return {};
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto settings = settings_from_text(text);
  return settings ? settings.value() : AppSettings{};
}

}  // namespace hq
