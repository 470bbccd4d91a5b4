#pragma once
// The user's settings: the record, its JSON form, the checks it goes through, and
// "settings.json" read and written.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "delivery/output_mode.h"
#include "text/replacements.h"

namespace hq {

// What the global shortcut's presses and releases do (main/shortcut_gesture.h).
enum class HotkeyMode { Toggle, Hold, Hybrid };
std::string_view to_string(HotkeyMode mode);

// A window's top-left corner on the desktop, in logical pixels.
struct ScreenPoint {
  int x = 0;
  int y = 0;
  bool operator==(const ScreenPoint&) const = default;
};

// A mode: a named set of choices for the dictations it applies to. Absent choices are the global
// settings'; the vocabulary and replacements come after the global ones.
struct ModeRewrite {
  std::string preset;  // "cleanUp", "email", "bulletList" or "custom"
  std::string prompt;  // the instruction when the preset is "custom"; kept but unused otherwise
  bool operator==(const ModeRewrite&) const = default;
};

// What follows the delivered text.
enum class ModeEnding { None, Space, Newline };
std::string_view to_string(ModeEnding ending);
// The text of an ending: "", " " or "\n".
std::string_view ending_text(ModeEnding ending);

struct Mode {
  std::string name;
  std::optional<OutputMode> output_mode;
  std::optional<std::string> language;
  std::vector<std::string> vocabulary;
  std::vector<Replacement> replacements;
  ModeEnding ending = ModeEnding::None;
  std::optional<ModeRewrite> rewrite;  // none: the text is not rewritten
  bool operator==(const Mode&) const = default;
};

// Chooses a mode for the application that has the focus when a recording starts: `app` is one of
// its names (ignoring ASCII case), `title` a part of its window's title (ignoring ASCII case;
// empty: any title).
struct ModeRule {
  std::string app;
  std::string title;
  std::string mode;
  bool operator==(const ModeRule&) const = default;
};

// The built-in mode: the global settings alone. No mode of the user's may take its name.
inline constexpr std::string_view kDefaultModeName = "Default";

// What "pillPosition" accepts: X11's coordinate range, which no desktop goes beyond.
inline constexpr int kMaxScreenCoordinate = 32767;

inline constexpr std::string_view kDefaultRewriteEndpoint =
    "http://127.0.0.1:8080/v1/chat/completions";
inline constexpr uint32_t kDefaultRewriteTimeoutSecs = 10;
inline constexpr uint32_t kMaxRewriteTimeoutSecs = 120;

struct AppSettings {
  std::string model = "tiny.en";
  std::string language = "en";
  std::string hotkey = "CommandOrControl+Shift+Space";
  bool show_notification = true;
  OutputMode output_mode = OutputMode::AutoPaste;
  bool restore_clipboard = false;
  // Dictionary and long dictations (optional keys; the defaults change nothing).
  uint32_t max_recording_secs = 120;
  double auto_stop_silence_secs = 0;  // 0: off
  std::vector<std::string> vocabulary;
  std::vector<Replacement> replacements;
  // Dictation controls; optional in the file.
  HotkeyMode hotkey_mode = HotkeyMode::Toggle;
  std::optional<std::string> input_device;  // an input's id; none: the system default
  bool sound_cues = true;
  // Transcribe each finished phrase while the user goes on speaking ("transcribeWhileSpeaking").
  bool transcribe_while_speaking = true;
  // A dictation that follows the previous one into the same window soon after is joined to it by
  // a space ("joinDictations").
  bool join_dictations = true;
  // While a recording runs, the phrases already transcribed show in the pill ("showLiveWords").
  bool show_live_words = true;
  // Where the user last put the pill ("pillPosition"); none: its first place.
  std::optional<ScreenPoint> pill_position;
  // Modes ("modes", "defaultMode", "modeRules"); each written only when not at its default.
  std::vector<Mode> modes;
  std::string default_mode = std::string(kDefaultModeName);  // may name a mode since deleted
  std::vector<ModeRule> mode_rules;
  // The rewrite by the user's language model, for the modes that ask for one: an OpenAI-compatible
  // chat-completions address, the model named in the request (none when empty), the time limit of
  // the whole request, whether the answer is streamed, and the origin of an endpoint on another
  // computer that the user agreed to send their words to.
  std::string rewrite_endpoint = std::string(kDefaultRewriteEndpoint);
  std::string rewrite_model;
  uint32_t rewrite_timeout_secs = kDefaultRewriteTimeoutSecs;
  bool rewrite_stream = true;
  std::optional<std::string> rewrite_confirmed_origin;
  // The speech engine may use a GPU when one works ("useGpu"); the CPU otherwise.
  bool use_gpu = true;

  bool operator==(const AppSettings&) const = default;
};

// The user's mode of this name (names ignore ASCII case); none for "Default" and for a name that no
// mode has (any more).
const Mode* find_mode(const AppSettings& settings, std::string_view name);

// Reads an already parsed value (the "settings" argument of a command).
Result<AppSettings> settings_from_json(const Json& value);
// Reads JSON text (the settings file); also refuses a key given twice.
Result<AppSettings> settings_from_text(std::string_view text);

Json settings_to_json(const AppSettings& settings);

inline constexpr uint32_t kMinRecordingLimitSecs = 10;
inline constexpr uint32_t kMaxRecordingLimitSecs = 900;
inline constexpr double kMaxAutoStopSilenceSecs = 30;
// The file's form: indented by two spaces, keys in field order, no final line feed.
std::string settings_file_text(const AppSettings& settings);

// Settings text read as far as it goes, for the file: every key that reads keeps its value and
// the others take their defaults, except an output mode that does not read, which becomes
// "clipboardOnly": a damaged file never has the text typed into whatever window has the focus.
struct SettingsReading {
  AppSettings settings;
  std::vector<std::string> problems;     // empty: read wholly
  std::vector<std::string> unread_keys;  // at their defaults because they did not read
};
SettingsReading read_settings_leniently(std::string_view text);

// What the General tab says about a file that did not read wholly; empty when it did.
std::string settings_notice(const SettingsReading& reading);
// ... and once saving the settings has set that file aside as `kept_as`.
std::string settings_kept_aside_notice(const std::filesystem::path& kept_as);

struct LoadedSettings {
  AppSettings settings;
  std::string notice;  // settings_notice()
};
// "settings.json" in the configuration root: the defaults when it is missing; otherwise as
// read_settings_leniently() reads it, with its problems logged in "app.log". The file is left as
// it is.
LoadedSettings load_settings();

// The checks a record passes before it is saved, beyond what reading it already checks: every
// replacement rule (a mode's too) has a "from", and the file stays within the size the reader
// reads.
Status check_settings(const AppSettings& settings);

// Replaces "settings.json" with `settings`, atomically: it is either the old or the new record.
// A file that did not read cleanly is the user's too: it is kept aside first, never overwritten,
// and `kept_aside` (when given) receives where.
Status save_settings(const AppSettings& settings, std::filesystem::path* kept_aside = nullptr);

}  // namespace hq
