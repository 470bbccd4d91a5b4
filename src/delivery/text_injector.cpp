#include "delivery/text_injector.h"

#include <optional>
#include <thread>

#include "base/utf8.h"
#include "platform/conventions.h"

namespace hq {
namespace {

using Clock = std::chrono::steady_clock;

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

Status write_for_paste(ClipboardAccess& clipboard, std::string_view text) {
  if (Status written = clipboard.write_for_paste(text); !written)
    return Error{"Failed to set clipboard: " + written.error()};
  return {};
}

InjectOutcome copy_with_message(std::string_view text, ClipboardAccess& clipboard,
                                std::string_view message) {
  if (Status copied = copy_text(text, clipboard); !copied) return Error{copied.error()};
  return std::optional<std::string>(message);
}

InjectOutcome message(std::string_view text) {
  return std::optional<std::string>(text);
}

enum class HeldKeys { Released, StillHeld, Cancelled };

// Waits while the user holds keys that would change typed keys (telling them once), up to
// kHeldKeysLimit; a cancel ends the wait at once.
HeldKeys wait_for_held_keys(KeyboardEvents& keyboard, const PauseFn& pause, const NoticeFn& notice,
                            const std::atomic<bool>* cancel) {
  if (!keyboard.keys_held()) return HeldKeys::Released;
  if (notice) notice(kReleaseKeysNotice);
  for (auto waited = std::chrono::milliseconds(0); waited < kHeldKeysLimit;
       waited += kHeldKeysPoll) {
    if (cancel && cancel->load()) return HeldKeys::Cancelled;
    pause(kHeldKeysPoll);
    if (cancel && cancel->load()) return HeldKeys::Cancelled;
    if (!keyboard.keys_held()) return HeldKeys::Released;
  }
  return HeldKeys::StillHeld;
}

// Posts the paste chord for what the clipboard holds now and waits until the target took it: for
// its request when the clipboard can see it, else the fixed pause. False when the chord could not
// be posted or the target was seen not to ask.
bool paste_and_wait(KeyboardEvents& keyboard, ClipboardAccess& clipboard, const PauseFn& pause) {
  const Clock::time_point since = Clock::now();
  if (!keyboard.post_paste()) return false;
  switch (clipboard.wait_for_read(since, kPasteTakenLimit)) {
    case ReadSeen::Yes:
      return true;
    case ReadSeen::No:
      return false;
    case ReadSeen::Unknown:
      // The target reads the clipboard when it handles the chord; changing it sooner can make it
      // paste something else.
      pause(kPauseBeforeRestore);
      return true;
  }
  return false;
}

// One typing run, piece by piece as the keyboard planned it.
class PieceDelivery {
 public:
  PieceDelivery(std::u16string_view units, KeyboardEvents& keyboard, ClipboardAccess& clipboard,
                const PauseFn& pause, const NoticeFn& notice, const std::atomic<bool>* cancel)
      : units_(units),
        keyboard_(keyboard),
        clipboard_(clipboard),
        pause_(pause),
        notice_(notice),
        cancel_(cancel) {}

  enum class Ending { Delivered, ChunkFailed, Stopped };

  // Runs every piece; on Stopped, `stopped_outcome` holds what to report.
  Ending run() {
    const std::vector<TextPiece> pieces = keyboard_.plan_pieces(units_);
    std::size_t last_paste = pieces.size();
    for (std::size_t i = 0; i < pieces.size(); ++i)
      if (pieces[i].paste) last_paste = i;
    std::size_t offset = 0;
    for (std::size_t i = 0; i < pieces.size() && offset < units_.size(); ++i) {
      const std::u16string_view piece = units_.substr(offset, pieces[i].length);
      Ending ending = pieces[i].paste ? paste(piece, offset, i == last_paste) : type(piece, offset);
      if (ending == Ending::ChunkFailed && kept_ && !put_back_) clipboard_.put_back(*kept_);
      if (ending != Ending::Delivered) return ending;
      offset += piece.size();
    }
    // Whatever the plan left out is typed.
    if (offset < units_.size()) return type(units_.substr(offset), offset);
    return Ending::Delivered;
  }

  InjectOutcome stopped_outcome = std::optional<std::string>();

 private:
  Ending type(std::u16string_view piece, std::size_t offset) {
    const bool paced = units_.size() > kMaxChunkCodeUnits;
    for (std::u16string_view chunk : split_chunks(piece)) {
      const std::size_t at = offset + static_cast<std::size_t>(chunk.data() - piece.data());
      if (cancelled()) return cancel(at);
      if (std::optional<Ending> held = held_keys_ending(at)) return *held;
      if (!keyboard_.type_chunk(chunk)) return Ending::ChunkFailed;
      if (paced) pause_(kPauseAfterChunk);
    }
    return Ending::Delivered;
  }

  // The user's clipboard is kept before the first pasted piece and put back after the last one:
  // typing promises to leave it as it was, whatever the restore setting says.
  Ending paste(std::u16string_view piece, std::size_t offset, bool last) {
    if (cancelled()) return cancel(offset);
    if (!kept_) {
      if (Status opened = open_clipboard(clipboard_); !opened) return fail(opened);
      kept_ = clipboard_.keep_for_paste();
    }
    if (Status written = write_for_paste(clipboard_, utf16_to_utf8(piece)); !written)
      return fail(written);
    pause_(kPauseBeforePasteChord);
    if (std::optional<Ending> held = held_keys_ending(offset)) return *held;
    if (!paste_and_wait(keyboard_, clipboard_, pause_)) return stop(offset, kCopiedMessage);
    if (last) {
      clipboard_.put_back(*kept_);
      put_back_ = true;
    }
    return Ending::Delivered;
  }

  // Leaves the text from `offset` on the clipboard for the user to paste, and says so.
  // Nothing while the keys the user holds are let go; how delivery ends when they are not.
  std::optional<Ending> held_keys_ending(std::size_t offset) {
    switch (wait_for_held_keys(keyboard_, pause_, notice_, cancel_)) {
      case HeldKeys::Released:
        break;
      case HeldKeys::StillHeld:
        return stop(offset, kHeldKeysCopiedMessage);
      case HeldKeys::Cancelled:
        return cancel(offset);
    }
    return std::nullopt;
  }

  Ending stop(std::size_t offset, std::string_view nothing_delivered_message) {
    if (Status written = write_for_paste(clipboard_, utf16_to_utf8(units_.substr(offset)));
        !written)
      return fail(written);
    stopped_outcome = message(offset == 0 ? nothing_delivered_message : kPartlyDeliveredMessage);
    return Ending::Stopped;
  }

  bool cancelled() const { return cancel_ && cancel_->load(); }

  // Nothing more is delivered; the user's clipboard is as it was before the first pasted piece.
  Ending cancel(std::size_t offset) {
    if (kept_ && !put_back_) {
      clipboard_.put_back(*kept_);
      put_back_ = true;
    }
    stopped_outcome = message(offset == 0 ? kDeliveryCancelledMessage : kTypingCancelledMessage);
    return Ending::Stopped;
  }

  Ending fail(const Status& error) {
    stopped_outcome = Error{error.error()};
    return Ending::Stopped;
  }

  std::u16string_view units_;
  KeyboardEvents& keyboard_;
  ClipboardAccess& clipboard_;
  const PauseFn& pause_;
  const NoticeFn& notice_;
  const std::atomic<bool>* cancel_;
  std::optional<ClipboardAccess::Kept> kept_;
  bool put_back_ = false;
};

InjectOutcome paste_text(std::string_view text, bool restore_clipboard, KeyboardEvents& keyboard,
                         ClipboardAccess& clipboard, const PauseFn& pause, const NoticeFn& notice,
                         const std::atomic<bool>* cancel) {
  if (Status opened = open_clipboard(clipboard); !opened) return Error{opened.error()};
  // No text on the clipboard (an image, nothing) only means there is nothing to put back.
  std::optional<ClipboardAccess::Kept> kept;
  if (restore_clipboard) kept = clipboard.keep_for_paste();
  if (Status written = write_for_paste(clipboard, text); !written) return Error{written.error()};
  pause(kPauseBeforePasteChord);
  switch (wait_for_held_keys(keyboard, pause, notice, cancel)) {
    case HeldKeys::Released:
      break;
    case HeldKeys::StillHeld:
      return message(kHeldKeysCopiedMessage);  // the text is on the clipboard already
    case HeldKeys::Cancelled:
      if (kept) clipboard.put_back(*kept);
      return message(kDeliveryCancelledMessage);
  }
  const Clock::time_point since = Clock::now();
  if (!keyboard.post_paste()) return copy_with_message(text, clipboard, kCopiedMessage);
  switch (clipboard.wait_for_read(since, kPasteTakenLimit)) {
    case ReadSeen::Yes:
      break;
    case ReadSeen::No:
      // Nobody asked for it: it stays on the clipboard for the user.
      return message(kCopiedMessage);
    case ReadSeen::Unknown:
      // The target reads the clipboard when it handles the chord; restoring sooner can make it
      // paste the old text.
      pause(kPauseBeforeRestore);
      break;
  }
  if (kept) clipboard.put_back(*kept);
  return message(kPastedMessage);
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
                          const PauseFn& pause, const NoticeFn& notice,
                          const std::atomic<bool>* cancel) {
  if (text.empty()) return std::optional<std::string>();
  if (mode == OutputMode::ClipboardOnly) return copy_with_message(text, clipboard, kCopiedMessage);
  const auto cancelled = [cancel] { return cancel && cancel->load(); };
  if (cancelled()) return message(kDeliveryCancelledMessage);
  if (!keyboard.is_trusted())
    return copy_with_message(text, clipboard, keyboard.untrusted_message());
  if (mode == OutputMode::Paste) {
    if (keyboard.focus_on_own_pill())
      return copy_with_message(text, clipboard, kCopiedFocusOnPillMessage);
    // Where posted keys may be dropped the chord may be too: the text stays on the clipboard.
    return paste_text(text, restore_clipboard && !keyboard.input_is_secured(), keyboard, clipboard,
                      pause, notice, cancel);
  }
  // Secure input is system-wide: a password field or a terminal's secure keyboard entry in front
  // drops posted keys, but so may nothing at all when a background app holds it, and whether the
  // keys arrived cannot be seen. So the text is typed all the same, with a copy on the clipboard
  // put there first, in case they did not.
  const bool secured = keyboard.input_is_secured();
  if (secured)
    if (Status copied = copy_text(text, clipboard); !copied) return Error{copied.error()};
  // Held Shift would change every letter and held Control would turn them into commands.
  switch (wait_for_held_keys(keyboard, pause, notice, cancel)) {
    case HeldKeys::Released:
      break;
    case HeldKeys::StillHeld:
      return copy_with_message(text, clipboard, kHeldKeysCopiedMessage);
    case HeldKeys::Cancelled:
      return message(kDeliveryCancelledMessage);
  }
  if (keyboard.focus_on_own_pill())
    return copy_with_message(text, clipboard, kCopiedFocusOnPillMessage);
  const std::u16string units = utf8_to_utf16(text);
  if (keyboard.begin_typing(units)) {
    PieceDelivery delivery(units, keyboard, clipboard, pause, notice, cancel);
    const PieceDelivery::Ending ending = delivery.run();
    keyboard.end_typing();
    if (ending == PieceDelivery::Ending::Delivered)
      return message(secured ? kTypedSecureInputMessage : kTypedMessage);
    if (ending == PieceDelivery::Ending::Stopped) return delivery.stopped_outcome;
  }
  return paste_text(text, restore_clipboard, keyboard, clipboard, pause, notice, cancel);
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
