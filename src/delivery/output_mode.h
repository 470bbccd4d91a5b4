#pragma once
// What the user chose to happen to a transcript, and the names the settings file and the page use
// for it. In auto-paste mode the text is typed, or pasted where it cannot be typed; the message
// inject_text returns says which happened. The settings record holds one of these, so this header
// stands alone: the store reads and writes it without linking text delivery.

#include <optional>
#include <string_view>

namespace hq {

enum class OutputMode { AutoPaste, ClipboardOnly };

inline constexpr std::string_view kAutoPasteName = "autoPaste";
inline constexpr std::string_view kClipboardOnlyName = "clipboardOnly";

constexpr std::string_view to_string(OutputMode mode) {
  return mode == OutputMode::ClipboardOnly ? kClipboardOnlyName : kAutoPasteName;
}

// The mode a name stands for; none for any other text.
constexpr std::optional<OutputMode> output_mode_named(std::string_view name) {
  if (name == kAutoPasteName) return OutputMode::AutoPaste;
  if (name == kClipboardOnlyName) return OutputMode::ClipboardOnly;
  return std::nullopt;
}

}  // namespace hq
