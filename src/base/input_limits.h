#pragma once
// Texts that come from outside (commands, settings.json): how long they may be, and how a value
// that cannot be read is described in the error.

#include <cstddef>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"

namespace hq {

// Anything longer is refused before any work is done on it, so a megabyte hotkey can neither
// stall the program nor be echoed into a status message.
inline constexpr std::size_t kMaxModelNameBytes = 128;
inline constexpr std::size_t kMaxLanguageBytes = 32;
inline constexpr std::size_t kMaxHotkeyBytes = 256;
inline constexpr std::size_t kMaxTabBytes = 64;
inline constexpr std::size_t kMaxEchoedBytes = 64;

// The settings. A command's settings and "settings.json" are read with these same limits, and no
// record whose file would be larger than the file limit is saved, so whatever is accepted reads
// back at the next start.
inline constexpr std::size_t kMaxVocabularyEntries = 1000;
inline constexpr std::size_t kMaxVocabularyEntryBytes = 200;
inline constexpr std::size_t kMaxReplacementRules = 500;
inline constexpr std::size_t kMaxReplacementFromBytes = 200;
inline constexpr std::size_t kMaxReplacementToBytes = 2000;
inline constexpr std::size_t kMaxInputDeviceBytes = 512;
// Modes and the rules that choose them by the focused application.
inline constexpr std::size_t kMaxModes = 32;
inline constexpr std::size_t kMaxModeNameBytes = 64;
inline constexpr std::size_t kMaxModeRules = 64;
inline constexpr std::size_t kMaxModeRuleAppBytes = 256;
inline constexpr std::size_t kMaxModeRuleTitleBytes = 256;
inline constexpr std::size_t kMaxRewritePromptBytes = 4096;
inline constexpr std::size_t kMaxSettingsFileBytes = 1024 * 1024;
// The rewrite by the user's language model: the endpoint's address (also an origin the user
// confirmed) and the model's name.
inline constexpr std::size_t kMaxRewriteEndpointBytes = 2048;
inline constexpr std::size_t kMaxRewriteModelBytes = 256;

// "<what> is too long: <n> bytes, at most <max>" when `value` is longer than `max_bytes`.
Status within_length(std::string_view value, std::size_t max_bytes, std::string_view what);
// "<what> has too many entries: <n>, at most <max>" when `count` is above `max_count`.
Status within_count(std::size_t count, std::size_t max_count, std::string_view what);

// `value` whole when it is at most kMaxEchoedBytes long, else its beginning (whole characters)
// and its length: "<beginning>… (<n> bytes)". For texts of outside origin that go into a log
// line or a status message.
std::string echoed(std::string_view value);

// "invalid type: string \"x\"" style description of a JSON value, for reading errors.
std::string describe_json_value(const Json& value);

}  // namespace hq
