/*
 * Turns the settings record into JSON and back, and loads and saves it as a file. A table pairs
 * each key with a reader that checks one value and stores it in its field. The strict path stops
 * at the first problem; the lenient one runs the same table over the members that came through a
 * syntax error, and collects problems and unread keys for the notice and the log. Saving reads the
 * file on disk again first, so that one with problems is set aside before it is replaced.
 */
#include "store/settings.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "base/input_limits.h"
#include "base/utf8.h"
#include "store/paths.h"
#include "store/stored_file.h"

namespace hq {
namespace {

// The type is tested first because get<std::string>() throws on any other type; here a mismatch
// comes back as an ordinary error that the caller can report.
Result<std::string> string_of(const Json& v) {
  if (!v.is_string())
    return Error{"invalid type: " + describe_json_value(v) + ", expected a string"};
  return v.get<std::string>();
}

// Only true and false pass. Neither 1 nor the string "true" is converted.
Result<bool> bool_of(const Json& v) {
  if (!v.is_boolean())
    return Error{"invalid type: " + describe_json_value(v) + ", expected a boolean"};
  return v.get<bool>();
}

Result<std::string> bounded_string(const Json& v, std::size_t max_bytes, std::string_view what) {
  auto text = string_of(v);
  if (!text) return text;
  if (Status ok = within_length(text.value(), max_bytes, what); !ok) return Error{ok.error()};
  return text;
}

// One reader per key, used by both the strict reading (a command's argument: the first problem
// refuses the record) and the lenient one (the file: a key that does not read takes its
// default), so the two can never accept different values.
using KeyReader = Status (*)(const Json& value, AppSettings& s);

// Like the readers below, this stores into `s` only once every check has passed, so a refused
// value leaves the field as it was. Keep to that order in a new reader.
Status read_model(const Json& v, AppSettings& s) {
  auto model = bounded_string(v, kMaxModelNameBytes, "model");
  if (!model) return Error{model.error()};
  s.model = std::move(model.value());
  return {};
}

Status read_language(const Json& v, AppSettings& s) {
  auto language = bounded_string(v, kMaxLanguageBytes, "language");
  if (!language) return Error{language.error()};
  s.language = std::move(language.value());
  return {};
}

Status read_hotkey(const Json& v, AppSettings& s) {
  auto hotkey = bounded_string(v, kMaxHotkeyBytes, "hotkey");
  if (!hotkey) return Error{hotkey.error()};
  s.hotkey = std::move(hotkey.value());
  return {};
}

Status read_show_notification(const Json& v, AppSettings& s) {
  auto show = bool_of(v);
  if (!show) return Error{show.error()};
  s.show_notification = show.value();
  return {};
}

Status read_output_mode(const Json& v, AppSettings& s) {
  // The length is checked before the name is looked up because the error for an unknown variant
  // repeats the text.
  auto mode = bounded_string(v, kMaxEchoedBytes, "outputMode");
  if (!mode) return Error{mode.error()};
  // Pasting always is a choice for the applications that need it, which only a mode makes.
  const std::optional<OutputMode> output_mode = output_mode_named(mode.value());
  // The empty optional is ruled out before it is dereferenced. "Paste" is a name that
  // output_mode_named can return, yet here it gets the same error as an unknown one; mode_of
  // accepts it.
  if (!output_mode || *output_mode == OutputMode::Paste)
    return Error{"unknown variant `" + mode.value() + "`, expected `autoPaste` or `clipboardOnly`"};
  s.output_mode = *output_mode;
  return {};
}

Status read_restore_clipboard(const Json& v, AppSettings& s) {
  auto restore = bool_of(v);
  if (!restore) return Error{restore.error()};
  s.restore_clipboard = restore.value();
  return {};
}

Status read_max_recording_secs(const Json& v, AppSettings& s) {
  // An integer is wanted in the JSON itself: 60 passes, while 60.0 is a floating-point number and
  // is refused.
  if (!v.is_number_integer())
    return Error{"invalid type: " + describe_json_value(v) + ", expected an integer"};
  // The range is tested at 64 bits, before the value is narrowed: 4294967356 would turn into 60 as
  // a uint32_t. An unsigned number above the int64_t maximum converts to a negative one and so
  // fails the lower bound.
  if (v.get<int64_t>() < kMinRecordingLimitSecs || v.get<int64_t>() > kMaxRecordingLimitSecs)
    return Error{"invalid value: " + describe_json_value(v) +
                 ", expected `maxRecordingSecs` from 10 to 900"};
  s.max_recording_secs = v.get<uint32_t>();
  return {};
}

Status read_auto_stop_silence_secs(const Json& v, AppSettings& s) {
  if (!v.is_number())
    return Error{"invalid type: " + describe_json_value(v) + ", expected a number"};
  const double secs = v.get<double>();
  // Stated as what is accepted and then negated, so that a NaN, which compares false with
  // everything, is refused too. 0 and 1.5 pass; 0.5 and -1 do not.
  if (!(secs == 0 || (secs >= 1 && secs <= kMaxAutoStopSilenceSecs)))
    return Error{"invalid value: " + describe_json_value(v) +
                 ", expected `autoStopSilenceSecs` of 0 (off) or from 1 to 30"};
  s.auto_stop_silence_secs = secs;
  return {};
}

// A list of vocabulary entries. A mode's come after the `already` global ones and count against
// the same limit with them.
Result<std::vector<std::string>> vocabulary_of(const Json& v, std::size_t already = 0,
                                               std::string_view what = "vocabulary") {
  if (!v.is_array())
    return Error{"invalid type: " + describe_json_value(v) + ", expected a sequence"};
  // The count is tested before any entry is copied. With 30 global entries and 5 of a mode's own,
  // the check sees 35.
  if (Status ok = within_count(already + v.size(), kMaxVocabularyEntries, what); !ok)
    return Error{ok.error()};
  std::vector<std::string> vocabulary;
  for (const Json& entry : v) {
    // Numbered from 1 by the entries already accepted, so a bad third word is reported as
    // "vocabulary entry 3".
    const std::string n = "vocabulary entry " + std::to_string(vocabulary.size() + 1);
    auto word = bounded_string(entry, kMaxVocabularyEntryBytes, n);
    if (!word) return Error{word.error()};
    vocabulary.push_back(std::move(word.value()));
  }
  return vocabulary;
}

Status read_vocabulary(const Json& v, AppSettings& s) {
  auto vocabulary = vocabulary_of(v);
  if (!vocabulary) return Error{vocabulary.error()};
  s.vocabulary = std::move(vocabulary.value());
  return {};
}

// One bad rule refuses the whole list. Nothing here looks for a blank "from": that test is in
// check_settings, so a list can read well and still be refused there.
Result<std::vector<Replacement>> replacements_of(const Json& v) {
  if (!v.is_array())
    return Error{"invalid type: " + describe_json_value(v) + ", expected a sequence"};
  if (Status ok = within_count(v.size(), kMaxReplacementRules, "replacements"); !ok)
    return Error{ok.error()};
  std::vector<Replacement> rules;
  for (const Json& rule : v) {
    if (!rule.is_object())
      return Error{"invalid type: " + describe_json_value(rule) + ", expected struct Replacement"};
    // Both members are looked for first because at() throws when a key is missing.
    for (const char* key : {"from", "to"})
      if (!rule.contains(key)) return Error{std::string("missing field `") + key + "`"};
    const std::string n = std::to_string(rules.size() + 1);
    auto from =
        bounded_string(rule.at("from"), kMaxReplacementFromBytes, "\"from\" of replacement " + n);
    if (!from) return Error{from.error()};
    auto to = bounded_string(rule.at("to"), kMaxReplacementToBytes, "\"to\" of replacement " + n);
    if (!to) return Error{to.error()};
    rules.push_back({std::move(from.value()), std::move(to.value())});
  }
  return rules;
}

Status read_replacements(const Json& v, AppSettings& s) {
  auto rules = replacements_of(v);
  if (!rules) return Error{rules.error()};
  s.replacements = std::move(rules.value());
  return {};
}

Status read_hotkey_mode(const Json& v, AppSettings& s) {
  auto mode = bounded_string(v, kMaxEchoedBytes, "hotkeyMode");
  if (!mode) return Error{mode.error()};
  // These spellings must match what to_string(HotkeyMode) returns, since settings_to_json writes
  // that text and this reader has to take it back.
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
  return {};
}

Status read_input_device(const Json& v, AppSettings& s) {
  // Null is a value in its own right here: it clears the device, and settings_to_json writes it
  // whenever none is chosen.
  if (v.is_null()) {
    s.input_device.reset();
    return {};
  }
  // bounded_string would refuse other types as well, but its message would not say that null is
  // allowed.
  if (!v.is_string())
    return Error{"invalid type: " + describe_json_value(v) + ", expected a string or null"};
  auto device = bounded_string(v, kMaxInputDeviceBytes, "inputDevice");
  if (!device) return Error{device.error()};
  s.input_device = std::move(device.value());
  return {};
}

Status read_sound_cues(const Json& v, AppSettings& s) {
  auto cues = bool_of(v);
  if (!cues) return Error{cues.error()};
  s.sound_cues = cues.value();
  return {};
}

Status read_transcribe_while_speaking(const Json& v, AppSettings& s) {
  auto live = bool_of(v);
  if (!live) return Error{live.error()};
  s.transcribe_while_speaking = live.value();
  return {};
}

Status read_join_dictations(const Json& v, AppSettings& s) {
  auto join = bool_of(v);
  if (!join) return Error{join.error()};
  s.join_dictations = join.value();
  return {};
}

Status read_show_live_words(const Json& v, AppSettings& s) {
  auto show = bool_of(v);
  if (!show) return Error{show.error()};
  s.show_live_words = show.value();
  return {};
}

// "pillPosition": {"x": integer, "y": integer}, or null for the pill's first place.
Status read_pill_position(const Json& v, AppSettings& s) {
  if (v.is_null()) {
    s.pill_position.reset();
    return {};
  }
  if (!v.is_object())
    return Error{"invalid type: " + describe_json_value(v) +
                 ", expected struct ScreenPoint or null"};
  ScreenPoint point;
  // Each key is paired with the address of the coordinate it fills, so x and y go through the same
  // checks. `point` reaches the settings only after both have passed; a good x with a bad y
  // changes nothing.
  for (auto [key, coordinate] : {std::pair{"x", &point.x}, std::pair{"y", &point.y}}) {
    if (!v.contains(key)) return Error{std::string("missing field `") + key + "`"};
    const Json& c = v.at(key);
    if (!c.is_number_integer())
      return Error{"invalid type: " + describe_json_value(c) + ", expected an integer"};
    const int64_t n = c.get<int64_t>();
    if (n < -kMaxScreenCoordinate || n > kMaxScreenCoordinate)
      return Error{"invalid value: " + describe_json_value(c) +
                   ", expected `pillPosition` coordinates from -32767 to 32767"};
    *coordinate = static_cast<int>(n);
  }
  s.pill_position = point;
  return {};
}

// --- Modes ---------------------------------------------------------------------------------

Result<std::string> mode_name_of(const Json& v, std::string_view what) {
  // Modes, the default mode and the mode rules all read their names here, so a reference can hold
  // any name that a mode can have. The length is in bytes: 32 two-byte letters fill the 64.
  auto name = string_of(v);
  if (!name) return name;
  if (name.value().empty() || name.value().size() > kMaxModeNameBytes)
    return Error{"invalid value: " + describe_json_value(v) + ", expected " + std::string(what) +
                 " of 1 to 64 bytes"};
  return name;
}

// A member that may be absent or null: nullptr then.
const Json* optional_member(const Json& object, const char* key) {
  // The pointer leads into `object` and is good only as long as that value lives unchanged. Null
  // counts as absent because mode_json writes the choices a mode does not make as null.
  const auto it = object.find(key);
  return it == object.end() || it->is_null() ? nullptr : &*it;
}

Result<ModeRewrite> mode_rewrite_of(const Json& v) {
  if (!v.is_object())
    return Error{"invalid type: " + describe_json_value(v) +
                 ", expected struct ModeRewrite or null"};
  if (!v.contains("preset")) return Error{"missing field `preset`"};
  ModeRewrite rewrite;
  auto preset = bounded_string(v.at("preset"), kMaxEchoedBytes, "preset");
  if (!preset) return Error{preset.error()};
  // The preset stays a string in the record, so this list is what keeps unknown names out of it.
  // The comparison is exact: "Email" is refused.
  static constexpr std::array<std::string_view, 4> kPresets = {"cleanUp", "email", "bulletList",
                                                               "custom"};
  if (std::find(kPresets.begin(), kPresets.end(), preset.value()) == kPresets.end())
    return Error{"unknown variant `" + preset.value() +
                 "`, expected one of `cleanUp`, `email`, `bulletList`, `custom`"};
  rewrite.preset = std::move(preset.value());
  // A prompt is kept with any of the presets, not just with "custom".
  if (const Json* prompt = optional_member(v, "prompt")) {
    auto text = bounded_string(*prompt, kMaxRewritePromptBytes, "prompt");
    if (!text) return Error{text.error()};
    rewrite.prompt = std::move(text.value());
  }
  return rewrite;
}

// One mode of the list; `global_vocabulary` entries count against the vocabulary limit with its
// own.
Result<Mode> mode_of(const Json& v, std::size_t global_vocabulary) {
  if (!v.is_object())
    return Error{"invalid type: " + describe_json_value(v) + ", expected struct Mode"};
  if (!v.contains("name")) return Error{"missing field `name`"};
  Mode mode;
  auto name = mode_name_of(v.at("name"), "a name");
  if (!name) return Error{name.error()};
  mode.name = std::move(name.value());
  // Refused in any letter case, because find_mode ignores case as well: a mode named "default"
  // would otherwise be found under the built-in mode's name.
  if (equal_ignoring_ascii_case(mode.name, kDefaultModeName))
    return Error{"invalid value: " + describe_json_value(v.at("name")) +
                 ", expected a name other than \"Default\" (the built-in mode)"};
  if (const Json* output = optional_member(v, "outputMode")) {
    auto text = bounded_string(*output, kMaxEchoedBytes, "outputMode");
    if (!text) return Error{text.error()};
    // All of the output modes are allowed here, including the "paste" that the global setting
    // refuses.
    mode.output_mode = output_mode_named(text.value());
    if (!mode.output_mode)
      return Error{"unknown variant `" + text.value() +
                   "`, expected one of `autoPaste`, `paste`, `clipboardOnly`"};
  }
  // Without a language the optional stays unset, which mode_json writes as null. An empty string
  // is a different thing: it sets the optional and is written as "".
  if (const Json* language = optional_member(v, "language")) {
    auto text = bounded_string(*language, kMaxLanguageBytes, "language");
    if (!text) return Error{text.error()};
    mode.language = std::move(text.value());
  }
  if (const Json* vocabulary = optional_member(v, "vocabulary")) {
    // Only the global entries are added to this mode's own. The lists of other modes do not count
    // against it.
    auto words = vocabulary_of(*vocabulary, global_vocabulary, "vocabulary with the global one");
    if (!words) return Error{words.error()};
    mode.vocabulary = std::move(words.value());
  }
  if (const Json* replacements = optional_member(v, "replacements")) {
    auto rules = replacements_of(*replacements);
    if (!rules) return Error{rules.error()};
    mode.replacements = std::move(rules.value());
  }
  if (const Json* ending = optional_member(v, "ending")) {
    auto text = bounded_string(*ending, kMaxEchoedBytes, "ending");
    if (!text) return Error{text.error()};
    // The three spellings are those of to_string(ModeEnding), which mode_json writes. An absent or
    // null ending leaves the field as Mode initialises it.
    if (text.value() == "none") {
      mode.ending = ModeEnding::None;
    } else if (text.value() == "space") {
      mode.ending = ModeEnding::Space;
    } else if (text.value() == "newline") {
      mode.ending = ModeEnding::Newline;
    } else {
      return Error{"unknown variant `" + text.value() +
                   "`, expected one of `none`, `space`, `newline`"};
    }
  }
  if (const Json* rewrite = optional_member(v, "rewrite")) {
    auto read = mode_rewrite_of(*rewrite);
    if (!read) return Error{read.error()};
    mode.rewrite = std::move(read.value());
  }
  return mode;
}

// Reads after "vocabulary" (kKeys' order), whose entries count against the limit with a mode's.
Status read_modes(const Json& v, AppSettings& s) {
  if (!v.is_array())
    return Error{"invalid type: " + describe_json_value(v) + ", expected a sequence"};
  if (Status ok = within_count(v.size(), kMaxModes, "modes"); !ok) return ok;
  std::vector<Mode> modes;
  // The list is read as a whole: one bad mode refuses all of them, in the lenient reading too. The
  // prefix says which one, as in "mode 2: missing field `name`".
  for (const Json& entry : v) {
    const std::string where = "mode " + std::to_string(modes.size() + 1) + ": ";
    // This is the vocabulary as it stands in `s`. If that key was absent or did not read, the
    // default list is what gets counted.
    auto mode = mode_of(entry, s.vocabulary.size());
    if (!mode) return Error{where + mode.error()};
    // Names have to differ without regard to case, since find_mode returns the first match and a
    // second "email" after "Email" could never be reached. Comparing every pair stays cheap
    // because kMaxModes bounds the list.
    for (const Mode& other : modes)
      if (equal_ignoring_ascii_case(other.name, mode.value().name))
        return Error{where + "invalid value: " + describe_json_value(entry.at("name")) +
                     ", expected a name no other mode has (ignoring case)"};
    modes.push_back(std::move(mode.value()));
  }
  s.modes = std::move(modes);
  return {};
}

// A name that names no mode (one deleted since) is kept: the dictation falls back to "Default".
Status read_default_mode(const Json& v, AppSettings& s) {
  // Stores the built-in mode's name and not an empty string. settings_to_json compares with that
  // same name, so the key is then left out of the file.
  if (v.is_null()) {
    s.default_mode = std::string(kDefaultModeName);
    return {};
  }
  auto name = mode_name_of(v, "`defaultMode` as a mode's name");
  if (!name) return Error{name.error()};
  s.default_mode = std::move(name.value());
  return {};
}

Result<ModeRule> mode_rule_of(const Json& v) {
  if (!v.is_object())
    return Error{"invalid type: " + describe_json_value(v) + ", expected struct ModeRule"};
  for (const char* key : {"app", "mode"})
    if (!v.contains(key)) return Error{std::string("missing field `") + key + "`"};
  ModeRule rule;
  // Not bounded_string, which is given only an upper limit: an empty application name has to be
  // refused as well.
  auto app = string_of(v.at("app"));
  if (!app) return Error{app.error()};
  if (app.value().empty() || app.value().size() > kMaxModeRuleAppBytes)
    return Error{"invalid value: " + describe_json_value(v.at("app")) +
                 ", expected an application's name of 1 to 256 bytes"};
  rule.app = std::move(app.value());
  if (const Json* title = optional_member(v, "title")) {
    auto text = bounded_string(*title, kMaxModeRuleTitleBytes, "title");
    if (!text) return Error{text.error()};
    rule.title = std::move(text.value());
  }
  // A rule that names no mode (deleted since) is kept, and skipped when modes are chosen.
  auto mode = mode_name_of(v.at("mode"), "a mode's name");
  if (!mode) return Error{mode.error()};
  rule.mode = std::move(mode.value());
  return rule;
}

Status read_mode_rules(const Json& v, AppSettings& s) {
  if (!v.is_array())
    return Error{"invalid type: " + describe_json_value(v) + ", expected a sequence"};
  if (Status ok = within_count(v.size(), kMaxModeRules, "modeRules"); !ok) return ok;
  std::vector<ModeRule> rules;
  // The rules keep the order of the text. Errors count from 1, so a third rule without its mode
  // reads "rule 3: missing field `mode`".
  for (const Json& entry : v) {
    auto rule = mode_rule_of(entry);
    if (!rule) return Error{"rule " + std::to_string(rules.size() + 1) + ": " + rule.error()};
    rules.push_back(std::move(rule.value()));
  }
  s.mode_rules = std::move(rules);
  return {};
}

// An http or https address; what curl makes of it is checked when it is used.
bool looks_like_http_address(std::string_view url) {
  const std::string start = ascii_lowercase(url.substr(0, 8));
  // `host` is the offset just past the scheme: 7 for http, 8 for https, and 0 when neither
  // matches.
  const std::size_t host = start.starts_with("http://") ? 7 : start.starts_with("https://") ? 8 : 0;
  if (host == 0 || url.size() <= host) return false;
  // Refuses spaces, control characters and DEL. The cast matters where char is signed: the bytes
  // of non-ASCII letters would be negative there and be taken for control characters; with it they
  // pass.
  for (char c : url)
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) return false;
  return true;
}

// `address` is written only on success, and `key` is there only to name the setting in the error.
Status read_http_address(const Json& v, std::string& address, std::string_view key) {
  auto url = string_of(v);
  if (!url) return Error{url.error()};
  if (url.value().size() > kMaxRewriteEndpointBytes || !looks_like_http_address(url.value()))
    return Error{"invalid value: " + describe_json_value(v) + ", expected `" + std::string(key) +
                 "` an http:// or https:// address of at most 2048 bytes"};
  address = std::move(url.value());
  return {};
}

Status read_rewrite_endpoint(const Json& v, AppSettings& s) {
  return read_http_address(v, s.rewrite_endpoint, "rewriteEndpoint");
}

Status read_rewrite_model(const Json& v, AppSettings& s) {
  auto model = bounded_string(v, kMaxRewriteModelBytes, "rewriteModel");
  if (!model) return Error{model.error()};
  s.rewrite_model = std::move(model.value());
  return {};
}

Status read_rewrite_timeout_secs(const Json& v, AppSettings& s) {
  if (!v.is_number_integer())
    return Error{"invalid type: " + describe_json_value(v) + ", expected an integer"};
  // Tested at 64 bits before the narrowing below, as for the recording limit.
  if (v.get<int64_t>() < 1 || v.get<int64_t>() > kMaxRewriteTimeoutSecs)
    return Error{"invalid value: " + describe_json_value(v) +
                 ", expected `rewriteTimeoutSecs` from 1 to 120"};
  s.rewrite_timeout_secs = v.get<uint32_t>();
  return {};
}

Status read_rewrite_stream(const Json& v, AppSettings& s) {
  auto stream = bool_of(v);
  if (!stream) return Error{stream.error()};
  s.rewrite_stream = stream.value();
  return {};
}

Status read_rewrite_confirmed_origin(const Json& v, AppSettings& s) {
  if (v.is_null()) {
    s.rewrite_confirmed_origin.reset();
    return {};
  }
  std::string origin;
  // Read into a local first, so the optional is set only by an address that passed. A refused
  // value leaves an earlier origin in place; only null takes it away.
  if (Status read = read_http_address(v, origin, "rewriteConfirmedOrigin"); !read) return read;
  s.rewrite_confirmed_origin = std::move(origin);
  return {};
}

Status read_use_gpu(const Json& v, AppSettings& s) {
  auto use = bool_of(v);
  if (!use) return Error{use.error()};
  s.use_gpu = use.value();
  return {};
}

// `required` matters only when the key is absent: both readings then report a missing field, while
// an optional key silently keeps its default. `read` runs whenever the strict reading finds the
// key, required or not.
struct SettingKey {
  std::string_view name;
  bool required;
  KeyReader read;
};

// In the record's field order.
constexpr std::array<SettingKey, 26> kKeys = {{
    {"model", true, read_model},
    {"language", true, read_language},
    {"hotkey", true, read_hotkey},
    {"showNotification", true, read_show_notification},
    {"outputMode", true, read_output_mode},
    {"restoreClipboard", false, read_restore_clipboard},
    {"maxRecordingSecs", false, read_max_recording_secs},
    {"autoStopSilenceSecs", false, read_auto_stop_silence_secs},
    {"vocabulary", false, read_vocabulary},
    {"replacements", false, read_replacements},
    {"hotkeyMode", false, read_hotkey_mode},
    {"inputDevice", false, read_input_device},
    {"soundCues", false, read_sound_cues},
    {"transcribeWhileSpeaking", false, read_transcribe_while_speaking},
    {"joinDictations", false, read_join_dictations},
    {"showLiveWords", false, read_show_live_words},
    {"pillPosition", false, read_pill_position},
    {"modes", false, read_modes},
    {"defaultMode", false, read_default_mode},
    {"modeRules", false, read_mode_rules},
    {"rewriteEndpoint", false, read_rewrite_endpoint},
    {"rewriteModel", false, read_rewrite_model},
    {"rewriteTimeoutSecs", false, read_rewrite_timeout_secs},
    {"rewriteStream", false, read_rewrite_stream},
    {"rewriteConfirmedOrigin", false, read_rewrite_confirmed_origin},
    {"useGpu", false, read_use_gpu},
}};

// JSON text as far as it reads: the members of the top-level object that were complete before
// any syntax error, and the keys given twice (at any depth, counted against the top-level key
// they are inside).
struct ParsedText {
  bool is_object = false;
  bool object_complete = false;                       // its closing brace was read
  // A key given twice is in here twice. `duplicates` is what tells the lenient reading to use
  // neither.
  std::vector<std::pair<std::string, Json>> members;  // in the text's order
  std::string error;                                  // the syntax error; empty when it parsed
  std::string first_duplicate;                        // any depth
  // Top-level key -> the first key given twice inside it (or the key itself, given twice).
  std::map<std::string, std::string> duplicates;
  // Still null when parsing threw, so look at `error` before using it.
  Json value;  // the whole value, when it parsed
};

std::string without_exception_prefix(std::string what) {
  // "[json.exception.parse_error.101] parse error at ..." reads better without the bracket.
  if (what.starts_with("[json.exception.")) {
    const auto end = what.find("] ");
    if (end != std::string::npos) what.erase(0, end + 2);
  }
  return what;
}

// Parses once with a callback that notes members as they are finished. When the parser throws at a
// syntax error the result it was building is lost, but what the callback stored in `parsed`
// remains.
ParsedText parse_text(std::string_view text) {
  ParsedText parsed;
  // Keys seen in each open object, innermost last.
  std::vector<std::set<std::string>> open_objects;
  std::string top_level_key;
  // The parser gives an object's braces the depth of what encloses it, and a key the depth of the
  // object it is in. In `{"a": {"b": 1}}` the outer braces come at 0, "a" and the inner braces at
  // 1, and "b" at 2.
  auto watch = [&](int depth, Json::parse_event_t event, Json& value) {
    switch (event) {
      case Json::parse_event_t::object_start:
        if (depth == 0) parsed.is_object = true;
        open_objects.emplace_back();
        break;
      case Json::parse_event_t::object_end:
        open_objects.pop_back();
        if (depth == 0) parsed.object_complete = true;
        break;
      case Json::parse_event_t::key: {
        const std::string& key = value.get_ref<const std::string&>();
        if (depth == 1) top_level_key = key;
        // insert() reports false for a key this object already has. Each open object has its own
        // set, so "from" in every replacement is no duplicate. `{"a": {"b": 1, "b": 2}}` gives the
        // first duplicate "b" and the entry "a" -> "b"; emplace() keeps the first entry for each
        // top-level key.
        if (!open_objects.empty() && !open_objects.back().insert(key).second) {
          if (parsed.first_duplicate.empty()) parsed.first_duplicate = key;
          parsed.duplicates.emplace(top_level_key, key);
        }
        break;
      }
      default:
        break;
    }
    // A member is complete when its value (a scalar, or the end of an array or an object)
    // has been read at depth 1.
    const bool member_done =
        parsed.is_object && depth == 1 &&
        (event == Json::parse_event_t::value || event == Json::parse_event_t::array_end ||
         event == Json::parse_event_t::object_end);
    // The value is copied now, since it would be gone with the rest if a later part of the text
    // did not parse. Testing is_object above matters for a top-level array, whose scalar elements
    // are also at depth 1 but have no key.
    if (member_done) parsed.members.emplace_back(top_level_key, value);
    // True keeps the value in the result; false would make the parser drop it.
    return true;
  };
  try {
    parsed.value = Json::parse(text.begin(), text.end(), watch);
  } catch (const Json::exception& e) {
    parsed.error = e.what();
  }
  return parsed;
}

}  // namespace

// There is no default label, so a compiler can warn when an enumerator is added without a case.
// Toggle, and a value outside the enumeration, reach the return at the end.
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

// The pointer leads into settings.modes and is void once that vector changes or goes away. The
// built-in mode is not in the list, so its name gives nullptr, as does the name of a deleted mode.
const Mode* find_mode(const AppSettings& settings, std::string_view name) {
  for (const Mode& mode : settings.modes)
    if (equal_ignoring_ascii_case(mode.name, name)) return &mode;
  return nullptr;
}

std::string_view to_string(ModeEnding ending) {
  switch (ending) {
    case ModeEnding::Space:
      return "space";
    case ModeEnding::Newline:
      return "newline";
    case ModeEnding::None:
      break;
  }
  return "none";
}

// The characters themselves, as against to_string, which gives the name used in the file. The
// views are of literals and stay good after the call.
std::string_view ending_text(ModeEnding ending) {
  switch (ending) {
    case ModeEnding::Space:
      return " ";
    case ModeEnding::Newline:
      return "\n";
    case ModeEnding::None:
      break;
  }
  return "";
}

Result<AppSettings> settings_from_json(const Json& value) {
  if (!value.is_object())
    return Error{"invalid type: " + describe_json_value(value) + ", expected struct AppSettings"};
  // All required keys are looked for before any value is read, so a missing field is reported
  // ahead of a bad value: `{"model": 5}` fails on the missing `language`, not on the number.
  for (const SettingKey& key : kKeys)
    if (key.required && !value.contains(std::string(key.name)))
      return Error{"missing field `" + std::string(key.name) + "`"};
  AppSettings s;
  // Goes by the table and not by the text, so "vocabulary" is read before "modes" wherever they
  // stand in the object. Members that are not in the table are ignored.
  for (const SettingKey& key : kKeys) {
    const auto member = value.find(std::string(key.name));
    if (member == value.end()) continue;
    if (Status read = key.read(*member, s); !read) return Error{read.error()};
  }
  return s;
}

Result<AppSettings> settings_from_text(std::string_view text) {
  ParsedText parsed = parse_text(text);
  // Must come first: after a syntax error parsed.value is null, and settings_from_json would
  // complain about the type instead.
  if (!parsed.error.empty()) return Error{parsed.error};
  // nlohmann keeps the last of two equal keys silently: a repeated one is refused instead.
  if (!parsed.first_duplicate.empty())
    return Error{"duplicate field `" + parsed.first_duplicate + "`"};
  return settings_from_json(parsed.value);
}

// Keeps what it can and lists the rest. For `{"model": "a", "language": "b", "hot` the first two
// keys are read, the other 24 become unread, and the one problem is the syntax error. Since
// "outputMode" is among the unread, the output ends as clipboard only.
SettingsReading read_settings_leniently(std::string_view text) {
  SettingsReading reading;
  ParsedText parsed = parse_text(text);
  if (!parsed.error.empty()) reading.problems.push_back(without_exception_prefix(parsed.error));
  if (!parsed.is_object) {
    // Text that did not parse has its problem already; this one is for valid JSON of another type,
    // such as `[]`.
    if (parsed.error.empty())
      reading.problems.push_back("invalid type: " + describe_json_value(parsed.value) +
                                 ", expected struct AppSettings");
    for (const SettingKey& key : kKeys) reading.unread_keys.emplace_back(key.name);
  } else {
    for (const SettingKey& key : kKeys) {
      const std::string name(key.name);
      const Json* value = nullptr;
      for (const auto& [member_key, member_value] : parsed.members)
        if (member_key == name) value = &member_value;
      // A default Status is a success. An optional key that is absent from a complete object
      // changes nothing in it, and so is neither a problem nor unread.
      Status read;
      const auto duplicate = parsed.duplicates.find(name);
      // Looked at before the value, so `{"model": "a", "model": "b"}` takes neither. A repeat deep
      // inside "modes" refuses the whole of "modes" for the same reason.
      if (duplicate != parsed.duplicates.end()) {
        read = Error{"duplicate field `" + duplicate->second + "`"};
      } else if (value) {
        // The reader works on a copy, which replaces the settings only if it succeeds. The copy
        // carries the keys read so far, and read_modes depends on that for the number of global
        // vocabulary entries.
        AppSettings candidate = reading.settings;
        read = key.read(*value, candidate);
        if (read) reading.settings = std::move(candidate);
      } else if (!parsed.object_complete) {
        // Cut off by the syntax error: it may well have been there.
        reading.unread_keys.push_back(name);
        continue;
      } else if (key.required) {
        read = Error{"missing field `" + name + "`"};
      }
      if (read) continue;
      // Only an error from a reader gets the key in front, as in "hotkey: invalid type…". The
      // duplicate and missing messages name a field themselves.
      reading.problems.push_back(value && duplicate == parsed.duplicates.end()
                                     ? name + ": " + read.error()
                                     : read.error());
      reading.unread_keys.push_back(name);
    }
  }
  // An output mode that did not read never becomes typing into whatever window has the focus.
  if (std::find(reading.unread_keys.begin(), reading.unread_keys.end(), "outputMode") !=
      reading.unread_keys.end())
    reading.settings.output_mode = OutputMode::ClipboardOnly;
  return reading;
}

namespace {

Json replacements_json(const std::vector<Replacement>& replacements) {
  // Made an array at once, so that an empty list is written as [] and not as null, which
  // read_replacements would refuse.
  Json rules = Json::array();
  for (const Replacement& r : replacements) rules.push_back({{"from", r.from}, {"to", r.to}});
  return rules;
}

// Every field of a mode is written, absent ones as null, so that a mode reads the same to the page
// whichever choices it makes.
Json mode_json(const Mode& mode) {
  Json j;
  j["name"] = mode.name;
  // Json() is null, which optional_member takes for absent, so a choice that was not made reads
  // back as not made.
  j["outputMode"] = mode.output_mode ? Json(std::string(to_string(*mode.output_mode))) : Json();
  j["language"] = mode.language ? Json(*mode.language) : Json();
  j["vocabulary"] = mode.vocabulary;
  j["replacements"] = replacements_json(mode.replacements);
  j["ending"] = std::string(to_string(mode.ending));
  j["rewrite"] = mode.rewrite
                     ? Json{{"preset", mode.rewrite->preset}, {"prompt", mode.rewrite->prompt}}
                     : Json();
  return j;
}

}  // namespace

// A key left out reads back as the field's default in AppSettings, so each condition below has to
// agree with that default; change one together with the other. The keys up to "soundCues" are
// written in every case, among them the five without which settings_from_json refuses the record.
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
  j["replacements"] = replacements_json(s.replacements);
  j["hotkeyMode"] = std::string(to_string(s.hotkey_mode));
  j["inputDevice"] = s.input_device ? Json(*s.input_device) : Json(nullptr);
  j["soundCues"] = s.sound_cues;
  // Written only when switched off, so that files and answers of everyone else stay as they were.
  if (!s.transcribe_while_speaking) j["transcribeWhileSpeaking"] = false;
  if (!s.join_dictations) j["joinDictations"] = false;
  if (!s.show_live_words) j["showLiveWords"] = false;
  // The default-constructed place has no key at all; null is accepted by the reader but never
  // written.
  if (s.pill_position) j["pillPosition"] = {{"x", s.pill_position->x}, {"y", s.pill_position->y}};
  if (!s.modes.empty()) {
    Json modes = Json::array();
    for (const Mode& mode : s.modes) modes.push_back(mode_json(mode));
    j["modes"] = std::move(modes);
  }
  if (s.default_mode != kDefaultModeName) j["defaultMode"] = s.default_mode;
  if (!s.mode_rules.empty()) {
    Json rules = Json::array();
    for (const ModeRule& rule : s.mode_rules)
      rules.push_back({{"app", rule.app}, {"title", rule.title}, {"mode", rule.mode}});
    j["modeRules"] = std::move(rules);
  }
  if (s.rewrite_endpoint != kDefaultRewriteEndpoint) j["rewriteEndpoint"] = s.rewrite_endpoint;
  if (!s.rewrite_model.empty()) j["rewriteModel"] = s.rewrite_model;
  if (s.rewrite_timeout_secs != kDefaultRewriteTimeoutSecs)
    j["rewriteTimeoutSecs"] = s.rewrite_timeout_secs;
  if (!s.rewrite_stream) j["rewriteStream"] = false;
  if (s.rewrite_confirmed_origin) j["rewriteConfirmedOrigin"] = *s.rewrite_confirmed_origin;
  if (!s.use_gpu) j["useGpu"] = false;
  return j;
}

std::string settings_file_text(const AppSettings& settings) {
  // Invalid UTF-8 cannot reach here (the reader refuses it), so dump() does not throw.
  return settings_to_json(settings).dump(2);
}

namespace {

std::filesystem::path settings_path() {
  return config_root() / "settings.json";
}

std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
  std::string text;
  // The separator goes in front of each part except while the text is still empty: "a" and "b"
  // with ", " give "a, b".
  for (const std::string& part : parts) text += (text.empty() ? "" : std::string(separator)) + part;
  return text;
}

bool contains(const std::vector<std::string>& list, std::string_view item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

// A problem as the page and the log show it: UTF-8, and short (a parse error quotes what it read).
std::string shown(std::string problem) {
  constexpr std::size_t kMaxProblemBytes = 200;
  problem = utf8_lossy(problem);
  // Measured after the conversion to UTF-8, which can change the length. A longer problem is cut
  // to at most 200 bytes, and the ellipsis is added on top of those.
  if (problem.size() <= kMaxProblemBytes) return problem;
  return std::string(utf8_prefix(problem, kMaxProblemBytes)) + "…";
}

// The reading for a file whose bytes could not be had at all. read_settings_leniently does not run
// then, so its switch to clipboard-only output is repeated here.
SettingsReading nothing_read(std::string problem) {
  SettingsReading reading;
  reading.problems.push_back(std::move(problem));
  for (const SettingKey& key : kKeys) reading.unread_keys.emplace_back(key.name);
  reading.settings.output_mode = OutputMode::ClipboardOnly;
  return reading;
}

SettingsReading read_settings_file() {
  // One byte more than the limit tells a file that is too large.
  auto bytes = read_stored_file(settings_path(), kMaxSettingsFileBytes + 1);
  if (!bytes) return nothing_read(bytes.error());
  // No file is not a problem: the defaults come back with nothing to report, and the output mode
  // is the default one, not forced to the clipboard.
  if (!bytes.value()) return {};
  std::string_view text = *bytes.value();
  const bool too_large = text.size() > kMaxSettingsFileBytes;
  // Drops the extra byte, so that no more than the limit is parsed. A file of exactly the limit is
  // not cut.
  if (too_large) text = text.substr(0, kMaxSettingsFileBytes);
  SettingsReading reading = read_settings_leniently(text);
  // Applies even when the shortened text parses, as when only white space was cut off. A problem
  // is recorded either way, so save_settings will set the file aside. The unread keys stay as the
  // lenient reading left them.
  if (too_large) {
    // What follows is the parse error at the cut, which says nothing more.
    reading.problems = {"larger than " + std::to_string(kMaxSettingsFileBytes) +
                        " bytes: only the beginning was read"};
  }
  for (std::string& problem : reading.problems) problem = shown(std::move(problem));
  return reading;
}

}  // namespace

std::string settings_notice(const SettingsReading& reading) {
  // An empty text stands for nothing to tell.
  if (reading.problems.empty()) return {};
  std::string text =
      "settings.json could not be read wholly (" + joined(reading.problems, "; ") + ").";
  const bool output_unread = contains(reading.unread_keys, "outputMode");
  // "outputMode" is kept apart because an unread one is not at its default but at clipboard only,
  // which gets a sentence of its own.
  std::vector<std::string> defaulted;
  for (const std::string& key : reading.unread_keys)
    if (key != "outputMode") defaulted.push_back(key);
  const std::string clipboard_only =
      "text is only copied to the clipboard until you choose an output again";
  // With every key unread, one sentence replaces the long list of names. "outputMode" is then
  // among them, so the clipboard part always holds.
  if (reading.unread_keys.size() == kKeys.size()) {
    text += " No setting could be read, so all are at their defaults, except that " +
            clipboard_only + ".";
  } else {
    if (!defaulted.empty()) text += " Back at their defaults: " + joined(defaulted, ", ") + ".";
    if (output_unread) text += " Output: " + clipboard_only + ".";
    // Both lists can be empty by this point: stray text after the closing brace is a problem,
    // although every key before it was read.
    text += " Every other setting was read.";
  }
  return text +
         " The file stays as it is until the settings are saved; it is then set aside under "
         "a new name.";
}

std::string settings_kept_aside_notice(const std::filesystem::path& kept_as) {
  return "The settings.json that could not be read wholly is kept as " +
         kept_as.filename().string() + "; the settings shown here are saved.";
}

// Has no failure result: whatever goes wrong, the caller gets usable settings and a notice, which
// is empty when all was well. The file itself is left alone; only a save sets it aside.
LoadedSettings load_settings() {
  SettingsReading reading = read_settings_file();
  if (!reading.problems.empty()) {
    std::string line = "settings.json did not read wholly: " + joined(reading.problems, "; ");
    if (!reading.unread_keys.empty())
      line += "; at their defaults: " + joined(reading.unread_keys, ", ");
    // The list just above calls every unread key defaulted, which is not so for this one; the
    // addition puts that right in the log.
    if (contains(reading.unread_keys, "outputMode")) line += " (outputMode: clipboardOnly)";
    log_line("app", line);
  }
  return {reading.settings, settings_notice(reading)};
}

Status check_settings(const AppSettings& settings) {
  // Stays 0 when serializing throws, so the size test passes and the replacement rules are still
  // checked.
  std::size_t file_bytes = 0;
  try {
    file_bytes = settings_file_text(settings).size();
  } catch (const Json::exception&) {
    // Text that is not UTF-8: saving reports it.
  }
  // Each value can be within its own limit and the sum still too large. Such a file would later be
  // read only up to the limit and lose its end.
  if (file_bytes > kMaxSettingsFileBytes)
    return Error{"Settings are too large to save: " + std::to_string(file_bytes) +
                 " bytes as a file, at most " + std::to_string(kMaxSettingsFileBytes) + "."};
  // Gives the number of the first blank rule counted from 1, or 0 for none, so the result serves
  // both as the condition and in the message. White space alone is blank: for "a" and then " " it
  // is 2.
  const auto empty_from = [](const std::vector<Replacement>& rules) -> std::size_t {
    for (size_t i = 0; i < rules.size(); ++i)
      if (rules[i].from.find_first_not_of(" \t\r\n") == std::string::npos) return i + 1;
    return 0;
  };
  if (const std::size_t rule = empty_from(settings.replacements))
    return Error{"Invalid replacement: rule " + std::to_string(rule) + " has an empty \"from\"."};
  // The global rules come first, then each mode's in order. The mode is named because rule numbers
  // start again from 1 in each.
  for (const Mode& mode : settings.modes)
    if (const std::size_t rule = empty_from(mode.replacements))
      return Error{"Invalid replacement: rule " + std::to_string(rule) + " of mode \"" + mode.name +
                   "\" has an empty \"from\"."};
  return {};
}

Status save_settings(const AppSettings& settings, std::filesystem::path* kept_aside) {
  std::string text;
  try {
    // Serialized before the disk is touched, so settings that cannot be written leave the old file
    // where it was.
    text = settings_file_text(settings);
  } catch (const Json::exception& e) {  // text that is not UTF-8
    return Error{std::string("Failed to serialize settings: ") + e.what()};
  }
  // Looks at the file as it is now, not as it was when loaded, so one damaged in the meantime is
  // kept too. A missing file has no problems and goes straight to the write. If it cannot be set
  // aside, the save stops here and does not overwrite it.
  if (const SettingsReading on_disk = read_settings_file(); !on_disk.problems.empty())
    if (Status kept =
            keep_unreadable_aside(settings_path(), joined(on_disk.problems, "; "), kept_aside);
        !kept)
      return Error{"Failed to write settings: " + kept.error()};
  if (Status written = write_file_atomically(settings_path(), text); !written)
    return Error{"Failed to write settings: " + written.error()};
  return {};
}

}  // namespace hq
