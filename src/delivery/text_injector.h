#pragma once
// Text delivery into the focused application or onto the clipboard.
//
// The order of events (typing in chunks, the paste chord between a clipboard write and a restore,
// the fallbacks) lives here; the OS layer only makes and posts the events and touches the
// clipboard.

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "delivery/output_mode.h"
#include "platform/platform.h"

namespace hq {

using PauseFn = std::function<void(std::chrono::milliseconds)>;
// Tells the user, while delivery waits for them (keys they still hold).
using NoticeFn = std::function<void(std::string_view)>;

// Sleeps the calling thread; what inject_text uses unless told otherwise.
void sleep_for_pause(std::chrono::milliseconds pause);

// Delivery outcome: success with an optional message for the user, or the error text.
using InjectOutcome = Result<std::optional<std::string>>;

inline constexpr std::size_t kMaxChunkCodeUnits = 20;
inline constexpr std::chrono::milliseconds kPauseAfterChunk{10};
inline constexpr std::chrono::milliseconds kPauseBeforePasteChord{50};
inline constexpr std::chrono::milliseconds kPauseBeforeRestore{400};
// How long a target may take to ask for pasted text when the clipboard can see its readers: a
// browser on a loaded machine takes well under a second, so a paste not asked for by then was
// not taken.
inline constexpr std::chrono::milliseconds kPasteTakenLimit{8000};
// Keys the user holds are polled this often, and waited for this long before the text is left on
// the clipboard instead.
inline constexpr std::chrono::milliseconds kHeldKeysPoll{20};
inline constexpr std::chrono::milliseconds kHeldKeysLimit{30000};

inline constexpr std::string_view kTypedMessage = "Transcription typed.";
inline constexpr std::string_view kPastedMessage = "Transcription pasted.";
inline constexpr std::string_view kCopiedMessage =
    "Copied transcription to clipboard. Paste manually.";
inline constexpr std::string_view kCopiedFocusOnPillMessage =
    "Copied to clipboard (the keyboard focus was on Hushquill's pill, not in your window). Paste "
    "manually.";
inline constexpr std::string_view kTypedSecureInputMessage =
    "Transcription typed, and copied to clipboard: an app has secure keyboard entry on, which can "
    "block typed keys. Paste it if nothing appeared.";
inline constexpr std::string_view kPartlyDeliveredMessage =
    "Typed part of the transcription; the rest is on the clipboard: paste it to finish.";
inline constexpr std::string_view kHeldKeysCopiedMessage =
    "Copied transcription to clipboard: keys were held down, so it was not typed. Paste manually.";
inline constexpr std::string_view kDeliveryCancelledMessage =
    "Cancelled: the transcription was not typed.";
inline constexpr std::string_view kTypingCancelledMessage =
    "Typing cancelled: the rest of the transcription was not typed.";
inline constexpr std::string_view kReleaseKeysNotice =
    "Release the keys you are holding to type the transcription.";

// Delivers `text` as `mode` says: typed (pasted where it cannot be typed), always pasted through
// the clipboard and the paste chord (restoring the clipboard after it when asked), or copied.
// Blocks for the pauses (through `pause`); call it off the user interface thread. `notice` hears
// why delivery waits, when it waits for the user. Once `cancel` (if given) is true, nothing more
// is typed or pasted: the outcome says how much was left out.
InjectOutcome inject_text(std::string_view text, OutputMode mode, bool restore_clipboard,
                          KeyboardEvents& keyboard, ClipboardAccess& clipboard,
                          const PauseFn& pause = sleep_for_pause, const NoticeFn& notice = {},
                          const std::atomic<bool>* cancel = nullptr);

// Puts `text` on the clipboard, replacing what was there ("copy_history_text" too).
Status copy_text(std::string_view text, ClipboardAccess& clipboard);

// Splits into chunks of at most `max_units` code units without splitting a surrogate pair.
std::vector<std::u16string_view> split_chunks(std::u16string_view text,
                                              std::size_t max_units = kMaxChunkCodeUnits);

}  // namespace hq
