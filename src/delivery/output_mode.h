#pragma once
// What the user chose to happen to a transcript, and the names the settings file and the page use
// for it. In auto-paste mode the text is typed, or pasted where it cannot be typed; the message
// inject_text returns says which happened. Paste always goes through the clipboard and the paste
// chord (for a terminal or an application that drops typed keys); only a mode offers it, the
// global setting keeps the other two. The settings record holds one of these, so this header
// stands alone: the store reads and writes it without linking text delivery.

#include <optional>
#include <string_view>

namespace hq {

enum class OutputMode { AutoPaste, Paste, ClipboardOnly };

inline constexpr std::string_view kAutoPasteName = "autoPaste";
inline constexpr std::string_view kPasteName = "paste";
inline constexpr std::string_view kClipboardOnlyName = "clipboardOnly";

constexpr std::string_view to_string(OutputMode mode) {
  switch (mode) {
    case OutputMode::Paste:
      return kPasteName;
    case OutputMode::ClipboardOnly:
      return kClipboardOnlyName;
    case OutputMode::AutoPaste:
      break;
  }
  return kAutoPasteName;
}

// The mode a name stands for; none for any other text.
constexpr std::optional<OutputMode> output_mode_named(std::string_view name) {
  if (name == kAutoPasteName) return OutputMode::AutoPaste;
  if (name == kPasteName) return OutputMode::Paste;
  if (name == kClipboardOnlyName) return OutputMode::ClipboardOnly;
  return std::nullopt;
}

}  // namespace hq
