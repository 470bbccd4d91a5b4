#pragma once
// Text delivery into the focused application or onto the clipboard.
//
// The order of events (typing in chunks, the paste chord between a clipboard write and a restore,
// the fallbacks) lives here; the OS layer only makes and posts the events and touches the
// clipboard.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "main/settings.h"

namespace hq {

// Synthetic keyboard events into whatever application has the keyboard focus.
class KeyboardEvents {
 public:
  virtual ~KeyboardEvents() = default;

  // Whether this process may post keyboard events into other applications. Never prompts.
  virtual bool is_trusted() = 0;
  // Whether the system drops posted key events right now without telling anyone (macOS while a
  // password field or a terminal's secure keyboard entry holds Secure Event Input).
  virtual bool input_is_secured() { return false; }
  // The delivery message when is_trusted() is false: the text was copied, why, and what to do.
  virtual std::string untrusted_message() const;

  // Opens an event source for typing `text`. False when no events can be made for it; nothing
  // has been posted then and the text goes down the paste path.
  virtual bool begin_typing(std::u16string_view text) = 0;
  // Posts one chunk (at most 20 code units, never a split surrogate pair). False when its events
  // could not be made; nothing of this chunk has been posted then.
  virtual bool type_chunk(std::u16string_view chunk) = 0;
  // Releases the source opened by begin_typing. Called once after every successful begin_typing.
  virtual void end_typing() = 0;

  // Posts the paste chord (Control+V, Command+V on macOS). False when its events could not be
  // made; nothing has been posted then.
  virtual bool post_paste() = 0;
};

// Plain text on the system clipboard. Every failure is a short text for the user.
class ClipboardAccess {
 public:
  virtual ~ClipboardAccess() = default;

  // Makes sure the clipboard can be reached for one operation.
  virtual Status open() = 0;
  // The clipboard's plain text; an error when it holds no text (an image, nothing).
  virtual Result<std::string> read_text() = 0;
  // Replaces everything on the clipboard with `text`.
  virtual Status write_text(std::string_view text) = 0;
};

using PauseFn = std::function<void(std::chrono::milliseconds)>;

// Sleeps the calling thread; what inject_text uses unless told otherwise.
void sleep_for_pause(std::chrono::milliseconds pause);

// Delivery outcome: success with an optional message for the user, or the error text.
using InjectOutcome = Result<std::optional<std::string>>;

inline constexpr std::size_t kMaxChunkCodeUnits = 20;
inline constexpr std::chrono::milliseconds kPauseAfterChunk{10};
inline constexpr std::chrono::milliseconds kPauseBeforePasteChord{50};
inline constexpr std::chrono::milliseconds kPauseBeforeRestore{400};

inline constexpr std::string_view kTypedMessage = "Transcription typed.";
inline constexpr std::string_view kPastedMessage = "Transcription pasted.";
inline constexpr std::string_view kCopiedMessage =
    "Copied transcription to clipboard. Paste manually.";
inline constexpr std::string_view kCopiedSecureInputMessage =
    "Copied to clipboard (typing is blocked while a password field or secure keyboard entry is "
    "active). Paste manually.";

// Delivers `text` as `mode` says. Blocks for the pauses (through `pause`); call it off the user
// interface thread.
InjectOutcome inject_text(std::string_view text, OutputMode mode, bool restore_clipboard,
                          KeyboardEvents& keyboard, ClipboardAccess& clipboard,
                          const PauseFn& pause = sleep_for_pause);

// Puts `text` on the clipboard, replacing what was there ("copy_history_text" too).
Status copy_text(std::string_view text, ClipboardAccess& clipboard);

// Splits into chunks of at most `max_units` code units without splitting a surrogate pair.
std::vector<std::u16string_view> split_chunks(std::u16string_view text,
                                              std::size_t max_units = kMaxChunkCodeUnits);

}  // namespace hq
