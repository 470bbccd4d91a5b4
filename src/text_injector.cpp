#include "text_injector.h"

#include <thread>

#include "base/utf8.h"
#include "platform/conventions.h"

namespace hq {
namespace {

Status open_clipboard(ClipboardAccess& clipboard) {
  if (Status opened = clipboard.open(); !opened)
    return Error{"Failed to access clipboard: " + opened.error()};
  return {};
}

Status write_clipboard(ClipboardAccess& clipboard, std::string_view text) {
  if (Status written = clipboard.write_text(text); !written)
    return Error{"Failed to set clipboard: " + written.error()};
  return {};
}

InjectOutcome copy_with_message(std::string_view text, ClipboardAccess& clipboard,
                                std::string_view message) {
  if (Status copied = copy_text(text, clipboard); !copied) return Error{copied.error()};
  return std::optional<std::string>(message);
}

// Types every chunk; false as soon as one cannot be made (earlier chunks stay posted).
bool type_text(std::u16string_view units, KeyboardEvents& keyboard, const PauseFn& pause) {
  if (!keyboard.begin_typing(units)) return false;
  const bool paced = units.size() > kMaxChunkCodeUnits;
  bool typed = true;
  for (std::u16string_view chunk : split_chunks(units)) {
    if (!keyboard.type_chunk(chunk)) {
      typed = false;
      break;
    }
    if (paced) pause(kPauseAfterChunk);
  }
  keyboard.end_typing();
  return typed;
}

InjectOutcome paste_text(std::string_view text, bool restore_clipboard, KeyboardEvents& keyboard,
                         ClipboardAccess& clipboard, const PauseFn& pause) {
  if (Status opened = open_clipboard(clipboard); !opened) return Error{opened.error()};
  std::optional<std::string> kept;
  if (restore_clipboard) {
    // No text on the clipboard (an image, nothing) only means there is nothing to put back.
    if (Result<std::string> previous = clipboard.read_text(); previous)
      kept = std::move(previous.value());
  }
  if (Status written = write_clipboard(clipboard, text); !written) return Error{written.error()};
  pause(kPauseBeforePasteChord);
  if (!keyboard.post_paste()) return copy_with_message(text, clipboard, kCopiedMessage);
  // The target reads the clipboard when it handles the chord; restoring sooner can make it
  // paste the old text.
  pause(kPauseBeforeRestore);
  if (kept) (void)clipboard.write_text(*kept);
  return std::optional<std::string>(kPastedMessage);
}

}  // namespace

void sleep_for_pause(std::chrono::milliseconds pause) {
  std::this_thread::sleep_for(pause);
}

Status copy_text(std::string_view text, ClipboardAccess& clipboard) {
  if (Status opened = open_clipboard(clipboard); !opened) return opened;
  return write_clipboard(clipboard, text);
}

InjectOutcome inject_text(std::string_view text, OutputMode mode, bool restore_clipboard,
                          KeyboardEvents& keyboard, ClipboardAccess& clipboard,
                          const PauseFn& pause) {
  if (text.empty()) return std::optional<std::string>();
  if (mode == OutputMode::ClipboardOnly) return copy_with_message(text, clipboard, kCopiedMessage);
  if (!keyboard.is_trusted())
    return copy_with_message(text, clipboard, keyboard.untrusted_message());
  // Neither typed keys nor the paste chord would arrive.
  if (keyboard.input_is_secured())
    return copy_with_message(text, clipboard, kCopiedSecureInputMessage);
  if (type_text(utf8_to_utf16(text), keyboard, pause))
    return std::optional<std::string>(kTypedMessage);
  return paste_text(text, restore_clipboard, keyboard, clipboard, pause);
}

std::vector<std::u16string_view> split_chunks(std::u16string_view text, std::size_t max_units) {
  std::vector<std::u16string_view> chunks;
  while (!text.empty()) {
    std::size_t take = std::min(max_units, text.size());
    // Keep a surrogate pair together: the OS layer needs whole characters.
    const auto is_high = [](char16_t u) { return u >= 0xD800 && u <= 0xDBFF; };
    if (take < text.size() && take > 1 && is_high(text[take - 1])) --take;
    chunks.push_back(text.substr(0, take));
    text.remove_prefix(take);
  }
  return chunks;
}

}  // namespace hq
