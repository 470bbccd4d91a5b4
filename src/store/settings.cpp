#include "store/settings.h"

#include <array>
#include <filesystem>
#include <optional>
#include <set>
#include <vector>

#include "base/input_limits.h"
#include "store/paths.h"
#include "store/stored_file.h"

namespace hq {
namespace {

constexpr std::array<std::string_view, 5> kRequiredKeys = {"model", "language", "hotkey",
                                                           "showNotification", "outputMode"};

Result<std::string> read_string(const Json& object, std::string_view key) {
  const Json& v = object.at(std::string(key));
  if (!v.is_string())
    return Error{"invalid type: " + describe_json_value(v) + ", expected a string"};
  return v.get<std::string>();
}

Result<bool> read_bool(const Json& object, std::string_view key) {
  const Json& v = object.at(std::string(key));
  if (!v.is_boolean())
    return Error{"invalid type: " + describe_json_value(v) + ", expected a boolean"};
  return v.get<bool>();
}

// The optional keys of the dictionary and long dictations; absent keys keep their defaults.
Status read_dictionary_keys(const Json& value, AppSettings& s) {
  if (value.contains("maxRecordingSecs")) {
    const Json& v = value.at("maxRecordingSecs");
    if (!v.is_number_integer())
      return Error{"invalid type: " + describe_json_value(v) + ", expected an integer"};
    if (v.get<int64_t>() < kMinRecordingLimitSecs || v.get<int64_t>() > kMaxRecordingLimitSecs)
      return Error{"invalid value: " + describe_json_value(v) +
                   ", expected `maxRecordingSecs` from 10 to 900"};
    s.max_recording_secs = v.get<uint32_t>();
  }
  if (value.contains("autoStopSilenceSecs")) {
    const Json& v = value.at("autoStopSilenceSecs");
    if (!v.is_number())
      return Error{"invalid type: " + describe_json_value(v) + ", expected a number"};
    const double secs = v.get<double>();
    if (!(secs == 0 || (secs >= 1 && secs <= kMaxAutoStopSilenceSecs)))
      return Error{"invalid value: " + describe_json_value(v) +
                   ", expected `autoStopSilenceSecs` of 0 (off) or from 1 to 30"};
    s.auto_stop_silence_secs = secs;
  }
  if (value.contains("vocabulary")) {
    const Json& v = value.at("vocabulary");
    if (!v.is_array())
      return Error{"invalid type: " + describe_json_value(v) + ", expected a sequence"};
    for (const Json& entry : v) {
      if (!entry.is_string())
        return Error{"invalid type: " + describe_json_value(entry) + ", expected a string"};
      s.vocabulary.push_back(entry.get<std::string>());
    }
  }
  if (value.contains("replacements")) {
    const Json& v = value.at("replacements");
    if (!v.is_array())
      return Error{"invalid type: " + describe_json_value(v) + ", expected a sequence"};
    for (const Json& rule : v) {
      if (!rule.is_object())
        return Error{"invalid type: " + describe_json_value(rule) +
                     ", expected struct Replacement"};
      for (const char* key : {"from", "to"})
        if (!rule.contains(key)) return Error{std::string("missing field `") + key + "`"};
      auto from = read_string(rule, "from");
      if (!from) return Error{from.error()};
      auto to = read_string(rule, "to");
      if (!to) return Error{to.error()};
      s.replacements.push_back({std::move(from.value()), std::move(to.value())});
    }
  }
  return {};
}

// The optional dictation-control keys, each left at its default when absent.
Status read_dictation_controls(const Json& value, AppSettings& s) {
  if (value.contains("hotkeyMode")) {
    auto mode = read_string(value, "hotkeyMode");
    if (!mode) return Error{mode.error()};
    if (mode.value() == "toggle") {
      s.hotkey_mode = HotkeyMode::Toggle;
    } else if (mode.value() == "hold") {
      s.hotkey_mode = HotkeyMode::Hold;
    } else if (mode.value() == "hybrid") {
      s.hotkey_mode = HotkeyMode::Hybrid;
    } else {
      return Error{"unknown variant `" + mode.value() +
                   "`, expected one of `toggle`, `hold`, `hybrid`"};
    }
  }
  if (value.contains("inputDevice") && !value.at("inputDevice").is_null()) {
    const Json& device = value.at("inputDevice");
    if (!device.is_string())
      return Error{"invalid type: " + describe_json_value(device) + ", expected a string or null"};
    s.input_device = device.get<std::string>();
  }
  if (value.contains("soundCues")) {
    auto cues = read_bool(value, "soundCues");
    if (!cues) return Error{cues.error()};
    s.sound_cues = cues.value();
  }
  return {};
}

}  // namespace

std::string_view to_string(HotkeyMode mode) {
  switch (mode) {
    case HotkeyMode::Hold:
      return "hold";
    case HotkeyMode::Hybrid:
      return "hybrid";
    case HotkeyMode::Toggle:
      break;
  }
  return "toggle";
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
  if (Status ok = within_length(mode.value(), kMaxEchoedBytes, "outputMode"); !ok)
    return Error{ok.error()};
  const std::optional<OutputMode> output_mode = output_mode_named(mode.value());
  if (!output_mode)
    return Error{"unknown variant `" + mode.value() + "`, expected `autoPaste` or `clipboardOnly`"};
  s.output_mode = *output_mode;
  if (value.contains("restoreClipboard")) {
    auto restore = read_bool(value, "restoreClipboard");
    if (!restore) return Error{restore.error()};
    s.restore_clipboard = restore.value();
  }
  if (Status dictionary = read_dictionary_keys(value, s); !dictionary)
    return Error{dictionary.error()};
  if (Status ok = within_length(model.value(), kMaxModelNameBytes, "model"); !ok)
    return Error{ok.error()};
  if (Status ok = within_length(language.value(), kMaxLanguageBytes, "language"); !ok)
    return Error{ok.error()};
  if (Status ok = within_length(hotkey.value(), kMaxHotkeyBytes, "hotkey"); !ok)
    return Error{ok.error()};
  if (Status controls = read_dictation_controls(value, s); !controls)
    return Error{controls.error()};
  if (value.contains("transcribeWhileSpeaking")) {
    auto live = read_bool(value, "transcribeWhileSpeaking");
    if (!live) return Error{live.error()};
    s.transcribe_while_speaking = live.value();
  }
  if (value.contains("joinDictations")) {
    auto join = read_bool(value, "joinDictations");
    if (!join) return Error{join.error()};
    s.join_dictations = join.value();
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
      case Json::parse_event_t::object_start:
        open_objects.emplace_back();
        break;
      case Json::parse_event_t::object_end:
        open_objects.pop_back();
        break;
      case Json::parse_event_t::key:
        if (!open_objects.back().insert(parsed.get<std::string>()).second && duplicate.empty())
          duplicate = parsed.get<std::string>();
        break;
      default:
        break;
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
  j["maxRecordingSecs"] = s.max_recording_secs;
  j["autoStopSilenceSecs"] = s.auto_stop_silence_secs;
  j["vocabulary"] = s.vocabulary;
  Json rules = Json::array();
  for (const Replacement& r : s.replacements) rules.push_back({{"from", r.from}, {"to", r.to}});
  j["replacements"] = rules;
  j["hotkeyMode"] = std::string(to_string(s.hotkey_mode));
  j["inputDevice"] = s.input_device ? Json(*s.input_device) : Json(nullptr);
  j["soundCues"] = s.sound_cues;
  // Written only when switched off, so that files and answers of everyone else stay as they were.
  if (!s.transcribe_while_speaking) j["transcribeWhileSpeaking"] = false;
  if (!s.join_dictations) j["joinDictations"] = false;
  return j;
}

std::string settings_file_text(const AppSettings& settings) {
  // Invalid UTF-8 cannot reach here (the reader refuses it), so dump() does not throw.
  return settings_to_json(settings).dump(2);
}

namespace {

constexpr std::size_t kMaxSettingsFileBytes = 1024 * 1024;

struct SettingsRead {
  std::optional<AppSettings> settings;
  std::string problem;  // why the file did not read cleanly; empty when it did or is missing
};

std::filesystem::path settings_path() {
  return config_root() / "settings.json";
}

SettingsRead read_settings_file() {
  auto bytes = read_stored_file(settings_path());
  if (!bytes) return {std::nullopt, bytes.error()};
  if (!bytes.value()) return {};
  // The settings with a generous vocabulary fit in far less; a bigger file is not read at all.
  if (bytes.value()->size() > kMaxSettingsFileBytes)
    return {std::nullopt, "larger than " + std::to_string(kMaxSettingsFileBytes) + " bytes"};
  auto settings = settings_from_text(*bytes.value());
  if (!settings) return {std::nullopt, settings.error()};
  return {settings.value(), {}};
}

}  // namespace

AppSettings load_settings_or_defaults() {
  SettingsRead read = read_settings_file();
  if (!read.problem.empty())
    log_line("app", "Could not read settings.json, using the defaults: " + read.problem);
  return read.settings.value_or(AppSettings{});
}

Status check_settings(const AppSettings& settings) {
  for (size_t i = 0; i < settings.replacements.size(); ++i) {
    if (settings.replacements[i].from.find_first_not_of(" \t\r\n") == std::string::npos)
      return Error{"Invalid replacement: rule " + std::to_string(i + 1) +
                   " has an empty \"from\"."};
  }
  return {};
}

Status save_settings(const AppSettings& settings) {
  std::string text;
  try {
    text = settings_file_text(settings);
  } catch (const Json::exception& e) {  // text that is not UTF-8
    return Error{std::string("Failed to serialize settings: ") + e.what()};
  }
  if (const std::string problem = read_settings_file().problem; !problem.empty())
    if (Status kept = keep_unreadable_aside(settings_path(), problem); !kept)
      return Error{"Failed to write settings: " + kept.error()};
  if (Status written = write_file_atomically(settings_path(), text); !written)
    return Error{"Failed to write settings: " + written.error()};
  return {};
}

}  // namespace hq
