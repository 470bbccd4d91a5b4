// Delivery order with a recording keyboard and clipboard: every event, pause and clipboard
// operation lands in one log, so a case states the whole sequence it expects.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <optional>
#include <string>
#include <vector>

#include "base/utf8.h"
#include "delivery/text_injector.h"
#include "platform/conventions.h"

namespace hq {
namespace {

using Log = std::vector<std::string>;

std::string utf8(std::u16string_view units) { return utf16_to_utf8(units); }

struct FakeKeyboard : KeyboardEvents {
  explicit FakeKeyboard(Log& log) : log(log) {}
  bool is_trusted() override {
    log.push_back("trusted?");
    return trusted;
  }
  bool begin_typing(std::u16string_view text) override {
    log.push_back("begin " + std::to_string(text.size()));
    return can_begin;
  }
  bool type_chunk(std::u16string_view chunk) override {
    const bool made = chunks_made-- > 0;
    log.push_back((made ? "chunk " : "chunk failed ") + utf8(chunk));
    return made;
  }
  bool input_is_secured() override { return secured; }
  bool focus_on_own_pill() override { return pill_focused; }
  void end_typing() override { log.push_back("end"); }
  std::vector<TextPiece> plan_pieces(std::u16string_view text) override {
    if (pieces.empty()) return KeyboardEvents::plan_pieces(text);
    return pieces;
  }
  bool keys_held() override {
    if (held_polls <= 0) return false;
    if (!held_logged) log.push_back("held");
    held_logged = true;
    --held_polls;
    return true;
  }
  bool post_paste() override {
    log.push_back(can_paste ? "paste" : "paste failed");
    return can_paste;
  }

  Log& log;
  bool trusted = true;
  bool secured = false;
  bool pill_focused = false;
  bool can_begin = true;
  int chunks_made = 1000;
  bool can_paste = true;
  std::vector<TextPiece> pieces;  // empty: the default plan
  int held_polls = 0;             // how many times keys_held() says yes
  bool held_logged = false;
};

struct FakeClipboard : ClipboardAccess {
  explicit FakeClipboard(Log& log) : log(log) {}
  Status open() override {
    log.push_back("open");
    if (!can_open) return Error{"no pasteboard"};
    return {};
  }
  Result<std::string> read_text() override {
    log.push_back("read");
    if (!content) return Error{"no text"};
    return *content;
  }
  Status write_text(std::string_view text) override {
    log.push_back("write " + std::string(text));
    if (!can_write) return Error{"disk on fire"};
    content = std::string(text);
    return {};
  }

  ReadSeen wait_for_read(std::chrono::steady_clock::time_point,
                         std::chrono::milliseconds limit) override {
    const ReadSeen seen = reads.empty() ? ReadSeen::Unknown : reads.front();
    if (!reads.empty()) reads.erase(reads.begin());
    log.push_back(std::string("wait read ") + std::to_string(limit.count()) + ": " +
                  (seen == ReadSeen::Yes  ? "yes"
                   : seen == ReadSeen::No ? "no"
                                          : "unknown"));
    return seen;
  }

  Log& log;
  std::vector<ReadSeen> reads;         // what each wait_for_read answers; then Unknown
  std::optional<std::string> content;  // none: an image or nothing
  bool can_open = true;
  bool can_write = true;
};

struct Case {
  std::string name;
  std::string text;
  OutputMode mode = OutputMode::AutoPaste;
  bool restore = false;
  std::function<void(FakeKeyboard&, FakeClipboard&)> setup = [](auto&, auto&) {};
  Log expected_log;
  std::optional<std::string> expected_message;
  std::optional<std::string> expected_error;
  std::optional<std::string> expected_clipboard;
};

void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name;
}

const std::string k20(20, 'a');
const std::string k21(21, 'a');
const std::string kClef = "\xF0\x9D\x84\x9E";  // U+1D11E, two UTF-16 code units

std::vector<Case> cases() {
  const std::string typed(kTypedMessage), pasted(kPastedMessage), copied(kCopiedMessage),
      hint(host_conventions().copied_untrusted_message);
  const auto previous_text = [](FakeKeyboard&, FakeClipboard& c) { c.content = "before"; };
  return {
      {"EmptyTextTouchesNothing",
       "",
       OutputMode::AutoPaste,
       true,
       previous_text,
       {},
       {},
       {},
       "before"},
      {"ClipboardOnlyNeverAsksTrust",
       "hi",
       OutputMode::ClipboardOnly,
       true,
       previous_text,
       {"open", "write hi"},
       copied,
       {},
       "hi"},
      {"UntrustedCopiesWithHint",
       "hi",
       OutputMode::AutoPaste,
       true,
       [](FakeKeyboard& k, FakeClipboard&) { k.trusted = false; },
       {"trusted?", "open", "write hi"},
       hint,
       {},
       "hi"},
      // Secure input may belong to a background app that never let it go, and whether the keys
      // arrive cannot be seen: the text is on the clipboard before it is typed.
      {"SecureInputCopiesThenTypes",
       "hi",
       OutputMode::AutoPaste,
       true,
       [](FakeKeyboard& k, FakeClipboard& c) {
         k.secured = true;
         c.content = "before";
       },
       {"trusted?", "open", "write hi", "begin 2", "chunk hi", "end"},
       std::string(kTypedSecureInputMessage),
       {},
       "hi"},
      {"SecureInputWithNoClipboardTypesNothing",
       "hi",
       OutputMode::AutoPaste,
       true,
       [](FakeKeyboard& k, FakeClipboard& c) {
         k.secured = true;
         c.can_write = false;
       },
       {"trusted?", "open", "write hi"},
       {},
       "Failed to set clipboard: disk on fire",
       {}},
      // Keys typed or pasted into the pill would be lost: the text is copied and the status
      // says where the focus was, never "typed".
      {"FocusOnOwnPillCopiesWithoutPostingAnyKey",
       "hi",
       OutputMode::AutoPaste,
       true,
       [](FakeKeyboard& k, FakeClipboard&) { k.pill_focused = true; },
       {"trusted?", "open", "write hi"},
       std::string(kCopiedFocusOnPillMessage),
       {},
       "hi"},
      {"TwentyUnitsOneChunkNoPauseClipboardUntouched",
       k20,
       OutputMode::AutoPaste,
       true,
       previous_text,
       {"trusted?", "begin 20", "chunk " + k20, "end"},
       typed,
       {},
       "before"},
      {"TwentyOneUnitsTwoChunksPausedAfterEach",
       k21,
       OutputMode::AutoPaste,
       false,
       {},
       {"trusted?", "begin 21", "chunk " + k20, "pause 10", "chunk a", "pause 10", "end"},
       typed,
       {},
       {}},
      {"NonBmpCountsTwoAndStaysWhole",
       std::string(19, 'a') + kClef,
       OutputMode::AutoPaste,
       false,
       {},
       {"trusted?", "begin 21", "chunk " + std::string(19, 'a'), "pause 10", "chunk " + kClef,
        "pause 10", "end"},
       typed,
       {},
       {}},
      {"NonBmpFillsTwentyExactly",
       std::string(18, 'a') + kClef,
       OutputMode::AutoPaste,
       false,
       {},
       {"trusted?", "begin 20", "chunk " + std::string(18, 'a') + kClef, "end"},
       typed,
       {},
       {}},
      {"NoTypingSourceFallsBackToPaste",
       "hi",
       OutputMode::AutoPaste,
       false,
       [](FakeKeyboard& k, FakeClipboard& c) {
         k.can_begin = false;
         c.content = "before";
       },
       {"trusted?", "begin 2", "open", "write hi", "pause 50", "paste", "wait read 8000: unknown",
        "pause 400"},
       pasted,
       {},
       "hi"},
      {"ChunkFailurePastesWholeText",
       k21,
       OutputMode::AutoPaste,
       false,
       [](FakeKeyboard& k, FakeClipboard&) { k.chunks_made = 1; },
       {"trusted?", "begin 21", "chunk " + k20, "pause 10", "chunk failed a", "end", "open",
        "write " + k21, "pause 50", "paste", "wait read 8000: unknown", "pause 400"},
       pasted,
       {},
       k21},
      {"PasteRestoresEarlierText",
       "hi",
       OutputMode::AutoPaste,
       true,
       [](FakeKeyboard& k, FakeClipboard& c) {
         k.can_begin = false;
         c.content = "before";
       },
       {"trusted?", "begin 2", "open", "read", "write hi", "pause 50", "paste",
        "wait read 8000: unknown", "pause 400", "write before"},
       pasted,
       {},
       "before"},
      // A mode's "paste" never types, even where typing would work; the clipboard is put back as
      // the setting says.
      {"PasteModeNeverTypes",
       "hi",
       OutputMode::Paste,
       true,
       previous_text,
       {"trusted?", "open", "read", "write hi", "pause 50", "paste", "wait read 8000: unknown",
        "pause 400", "write before"},
       pasted,
       {},
       "before"},
      {"PasteModeWithoutRestoreLeavesTheText",
       "hi",
       OutputMode::Paste,
       false,
       [](FakeKeyboard& k, FakeClipboard& c) {
         c.content = "before";
         c.reads = {ReadSeen::No};
       },
       {"trusted?", "open", "write hi", "pause 50", "paste", "wait read 8000: no"},
       copied,
       {},
       "hi"},
      {"PasteModeUntrustedCopiesWithHint",
       "hi",
       OutputMode::Paste,
       true,
       [](FakeKeyboard& k, FakeClipboard&) { k.trusted = false; },
       {"trusted?", "open", "write hi"},
       hint,
       {},
       "hi"},
      {"PasteModeNotIntoThePill",
       "hi",
       OutputMode::Paste,
       true,
       [](FakeKeyboard& k, FakeClipboard&) { k.pill_focused = true; },
       {"trusted?", "open", "write hi"},
       std::string(kCopiedFocusOnPillMessage),
       {},
       "hi"},
      // Where keys may be dropped the chord may be too: the text stays for the user to paste.
      {"PasteModeUnderSecureInputKeepsTheText",
       "hi",
       OutputMode::Paste,
       true,
       [](FakeKeyboard& k, FakeClipboard& c) {
         k.secured = true;
         c.content = "before";
       },
       {"trusted?", "open", "write hi", "pause 50", "paste", "wait read 8000: unknown",
        "pause 400"},
       pasted,
       {},
       "hi"},
      {"PasteOverImageKeepsTranscription",
       "hi",
       OutputMode::AutoPaste,
       true,
       [](FakeKeyboard& k, FakeClipboard&) { k.can_begin = false; },
       {"trusted?", "begin 2", "open", "read", "write hi", "pause 50", "paste",
        "wait read 8000: unknown", "pause 400"},
       pasted,
       {},
       "hi"},
      {"NoPasteEventsCopiesWithoutRestore",
       "hi",
       OutputMode::AutoPaste,
       true,
       [](FakeKeyboard& k, FakeClipboard& c) {
         k.can_begin = false;
         k.can_paste = false;
         c.content = "before";
       },
       {"trusted?", "begin 2", "open", "read", "write hi", "pause 50", "paste failed", "open",
        "write hi"},
       copied,
       {},
       "hi"},
      {"ClipboardOpenFailure",
       "hi",
       OutputMode::ClipboardOnly,
       false,
       [](FakeKeyboard&, FakeClipboard& c) { c.can_open = false; },
       {"open"},
       {},
       "Failed to access clipboard: no pasteboard",
       {}},
      {"PasteWriteFailureRestoresNothing",
       "hi",
       OutputMode::AutoPaste,
       true,
       [](FakeKeyboard& k, FakeClipboard& c) {
         k.can_begin = false;
         c.content = "before";
         c.can_write = false;
       },
       {"trusted?", "begin 2", "open", "read", "write hi"},
       {},
       "Failed to set clipboard: disk on fire",
       "before"},
      {"UntrustedCopyFailure",
       "hi",
       OutputMode::AutoPaste,
       false,
       [](FakeKeyboard& k, FakeClipboard& c) {
         k.trusted = false;
         c.can_write = false;
       },
       {"trusted?", "open", "write hi"},
       {},
       "Failed to set clipboard: disk on fire",
       {}},
      // Pieces the keyboard cannot type are pasted inside the typing; the user's clipboard is
      // kept whatever the restore setting says, and put back after the last pasted piece.
      {"PastedPieceWaitsForTheReadAndPutsTheClipboardBack",
       "aaBBcc",
       OutputMode::AutoPaste,
       false,
       [](FakeKeyboard& k, FakeClipboard& c) {
         k.pieces = {{2, false}, {2, true}, {2, false}};
         c.content = "before";
         c.reads = {ReadSeen::Yes};
       },
       {"trusted?", "begin 6", "chunk aa", "open", "read", "write BB", "pause 50", "paste",
        "wait read 8000: yes", "write before", "chunk cc", "end"},
       typed,
       {},
       "before"},
      {"SeveralPastedPiecesPutTheClipboardBackOnce",
       "aBcD",
       OutputMode::AutoPaste,
       false,
       [](FakeKeyboard& k, FakeClipboard& c) {
         k.pieces = {{1, false}, {1, true}, {1, false}, {1, true}};
         c.content = "before";
         c.reads = {ReadSeen::Yes, ReadSeen::Yes};
       },
       {"trusted?", "begin 4", "chunk a", "open", "read", "write B", "pause 50", "paste",
        "wait read 8000: yes", "chunk c", "write D", "pause 50", "paste", "wait read 8000: yes",
        "write before", "end"},
       typed,
       {},
       "before"},
      {"PastedPieceOnABlindClipboardWaitsTheFixedPause",
       "aB",
       OutputMode::AutoPaste,
       false,
       [](FakeKeyboard& k, FakeClipboard&) {
         k.pieces = {{1, false}, {1, true}};
       },
       {"trusted?", "begin 2", "chunk a", "open", "read", "write B", "pause 50", "paste",
        "wait read 8000: unknown", "pause 400", "end"},
       typed,
       {},
       "B"},
      {"PasteNotTakenLeavesTheRestOnTheClipboard",
       "aaBBcc",
       OutputMode::AutoPaste,
       true,
       [](FakeKeyboard& k, FakeClipboard& c) {
         k.pieces = {{2, false}, {2, true}, {2, false}};
         c.content = "before";
         c.reads = {ReadSeen::No};
       },
       {"trusted?", "begin 6", "chunk aa", "open", "read", "write BB", "pause 50", "paste",
        "wait read 8000: no", "write BBcc", "end"},
       std::string(kPartlyDeliveredMessage),
       {},
       "BBcc"},
      {"FirstPieceNotTakenIsACopy",
       "BBcc",
       OutputMode::AutoPaste,
       true,
       [](FakeKeyboard& k, FakeClipboard& c) {
         k.pieces = {{2, true}, {2, false}};
         c.reads = {ReadSeen::No};
       },
       {"trusted?", "begin 4", "open", "read", "write BB", "pause 50", "paste",
        "wait read 8000: no", "write BBcc", "end"},
       copied,
       {},
       "BBcc"},
      {"PasteChordNotMadeInsideTypingLeavesTheRest",
       "aB",
       OutputMode::AutoPaste,
       false,
       [](FakeKeyboard& k, FakeClipboard&) {
         k.pieces = {{1, false}, {1, true}};
         k.can_paste = false;
       },
       {"trusted?", "begin 2", "chunk a", "open", "read", "write B", "pause 50", "paste failed",
        "write B", "end"},
       std::string(kPartlyDeliveredMessage),
       {},
       "B"},
      // The whole-text paste restores as soon as the target has read, and does not claim a
      // paste nobody took.
      {"PasteSeenTakenRestoresWithoutTheFixedPause",
       "hi",
       OutputMode::AutoPaste,
       true,
       [](FakeKeyboard& k, FakeClipboard& c) {
         k.can_begin = false;
         c.content = "before";
         c.reads = {ReadSeen::Yes};
       },
       {"trusted?", "begin 2", "open", "read", "write hi", "pause 50", "paste",
        "wait read 8000: yes", "write before"},
       pasted,
       {},
       "before"},
      {"PasteSeenNotTakenIsACopy",
       "hi",
       OutputMode::AutoPaste,
       true,
       [](FakeKeyboard& k, FakeClipboard& c) {
         k.can_begin = false;
         c.content = "before";
         c.reads = {ReadSeen::No};
       },
       {"trusted?", "begin 2", "open", "read", "write hi", "pause 50", "paste",
        "wait read 8000: no"},
       copied,
       {},
       "hi"},
      // Keys the user holds are waited for, with a word to the user; held too long, the text is
      // copied instead of typed under them.
      {"HeldKeysAreWaitedFor",
       "hi",
       OutputMode::AutoPaste,
       false,
       [](FakeKeyboard& k, FakeClipboard&) { k.held_polls = 3; },
       {"trusted?", "held", "notice " + std::string(kReleaseKeysNotice), "pause 20 x3", "begin 2",
        "chunk hi", "end"},
       typed,
       {},
       {}},
      {"KeysHeldTooLongCopyTheText",
       "hi",
       OutputMode::AutoPaste,
       true,
       [](FakeKeyboard& k, FakeClipboard& c) {
         k.held_polls = 1'000'000;
         c.content = "before";
       },
       {"trusted?", "held", "notice " + std::string(kReleaseKeysNotice),
        "pause 20 x" + std::to_string(kHeldKeysLimit / kHeldKeysPoll), "open", "write hi"},
       std::string(kHeldKeysCopiedMessage),
       {},
       "hi"},
  };
}

class InjectText : public ::testing::TestWithParam<Case> {};

TEST_P(InjectText, FollowsTheExpectedSequence) {
  const Case& c = GetParam();
  Log log;
  FakeKeyboard keyboard(log);
  FakeClipboard clipboard(log);
  if (c.setup) c.setup(keyboard, clipboard);
  // A run of equal pauses (a wait that polls) is one entry: "pause 20 x3".
  std::string last_pause;
  int repeats = 0;
  const auto pause = [&](std::chrono::milliseconds ms) {
    const std::string entry = "pause " + std::to_string(ms.count());
    if (!log.empty() && entry == last_pause && log.back().starts_with(entry)) {
      log.back() = entry + " x" + std::to_string(++repeats);
      return;
    }
    last_pause = entry;
    repeats = 1;
    log.push_back(entry);
  };
  const auto notice = [&](std::string_view text) { log.push_back("notice " + std::string(text)); };

  const InjectOutcome outcome =
      inject_text(c.text, c.mode, c.restore, keyboard, clipboard, pause, notice);

  EXPECT_EQ(log, c.expected_log);
  if (c.expected_error) {
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.error(), *c.expected_error);
  } else {
    ASSERT_TRUE(outcome.ok()) << outcome.error();
    EXPECT_EQ(outcome.value(), c.expected_message);
  }
  if (c.expected_clipboard) {
    EXPECT_EQ(clipboard.content, c.expected_clipboard);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, InjectText, ::testing::ValuesIn(cases()),
                         [](const auto& info) { return info.param.name; });

// A cancel while typing stops at the next chunk (the rest is not typed, and not left on the
// clipboard); one before the typing began types nothing. A pasted piece's clipboard is put back.
TEST(InjectTextCancel, StopsAtTheNextChunkAndSaysSo) {
  struct CancellingKeyboard : FakeKeyboard {
    using FakeKeyboard::FakeKeyboard;
    bool type_chunk(std::u16string_view chunk) override {
      if (++typed == cancel_after) cancel = true;
      return FakeKeyboard::type_chunk(chunk);
    }
    bool post_paste() override {
      if (cancel_at_paste) cancel = true;
      return FakeKeyboard::post_paste();
    }
    bool cancel_at_paste = false;
    int typed = 0;
    int cancel_after = 2;
    std::atomic<bool> cancel{false};
  };
  const auto no_pause = [](std::chrono::milliseconds) {};
  const std::string text = std::string(20, 'a') + std::string(20, 'b') + std::string(20, 'c');

  Log log;
  CancellingKeyboard keyboard(log);
  FakeClipboard clipboard(log);
  clipboard.content = "before";
  InjectOutcome outcome = inject_text(text, OutputMode::AutoPaste, true, keyboard, clipboard,
                                      no_pause, {}, &keyboard.cancel);
  ASSERT_TRUE(outcome.ok());
  EXPECT_EQ(outcome.value(), std::string(kTypingCancelledMessage));
  EXPECT_EQ(log, (Log{"trusted?", "begin 60", "chunk " + std::string(20, 'a'),
                      "chunk " + std::string(20, 'b'), "end"}));
  EXPECT_EQ(clipboard.content, "before");

  log.clear();
  outcome = inject_text(text, OutputMode::AutoPaste, true, keyboard, clipboard, no_pause, {},
                        &keyboard.cancel);
  ASSERT_TRUE(outcome.ok());
  EXPECT_EQ(outcome.value(), std::string(kDeliveryCancelledMessage));
  EXPECT_TRUE(log.empty());

  // Two pasted pieces, then a typed one: a cancel at the first paste puts the user's clipboard
  // back without the second.
  log.clear();
  CancellingKeyboard pasting(log);
  pasting.pieces = {{20, true}, {20, true}, {20, false}};
  pasting.cancel_at_paste = true;
  FakeClipboard kept(log);
  kept.content = "before";
  outcome = inject_text(text, OutputMode::AutoPaste, false, pasting, kept, no_pause, {},
                        &pasting.cancel);
  ASSERT_TRUE(outcome.ok());
  EXPECT_EQ(outcome.value(), std::string(kTypingCancelledMessage));
  EXPECT_EQ(kept.content, "before");
  EXPECT_EQ(std::count(log.begin(), log.end(), "paste"), 1);
  EXPECT_EQ(pasting.typed, 0);
}

// A cancel while delivery waits for the user to let go of keys ends the wait at once, wherever
// the wait is: nothing more is typed or pasted, the user's clipboard is put back, and the status
// is a cancel's.
TEST(InjectTextCancel, EndsTheWaitForHeldKeysAtOnce) {
  struct HoldingKeyboard : FakeKeyboard {
    using FakeKeyboard::FakeKeyboard;
    bool keys_held() override { return ++asked > free_asks; }
    int free_asks = 0;  // the first answers that say no key is held
    int asked = 0;
  };
  struct Wait {
    std::string where;
    int free_asks;
    bool can_begin;
    std::vector<TextPiece> pieces;
    std::string_view message;
    int chunks_typed;
  };
  const std::vector<Wait> waits = {
      {"before the typing", 0, true, {}, kDeliveryCancelledMessage, 0},
      {"between chunks", 2, true, {}, kTypingCancelledMessage, 1},
      {"before a pasted piece", 1, true, {{40, true}}, kDeliveryCancelledMessage, 0},
      {"before the paste that stands in for typing", 1, false, {}, kDeliveryCancelledMessage, 0},
  };
  const std::string text(40, 'a');
  for (const Wait& wait : waits) {
    SCOPED_TRACE(wait.where);
    Log log;
    HoldingKeyboard keyboard(log);
    keyboard.free_asks = wait.free_asks;
    keyboard.can_begin = wait.can_begin;
    keyboard.pieces = wait.pieces;
    FakeClipboard clipboard(log);
    clipboard.content = "before";
    std::atomic<bool> cancel{false};
    int polls = 0;
    const auto pause = [&](std::chrono::milliseconds ms) {
      if (ms == kHeldKeysPoll && ++polls == 3) cancel = true;  // the user cancels mid-wait
    };
    const InjectOutcome outcome = inject_text(text, OutputMode::AutoPaste, true, keyboard,
                                              clipboard, pause, {}, &cancel);
    ASSERT_TRUE(outcome.ok()) << outcome.error();
    EXPECT_EQ(outcome.value(), std::string(wait.message));
    EXPECT_EQ(polls, 3);
    EXPECT_EQ(std::count_if(log.begin(), log.end(),
                            [](const std::string& entry) { return entry.starts_with("chunk"); }),
              wait.chunks_typed);
    EXPECT_EQ(std::count(log.begin(), log.end(), "paste"), 0);
    EXPECT_EQ(clipboard.content, "before");
  }
}

TEST(InjectTextHelpers, ChunksCoverTheTextWithoutSplittingPairs) {
  const std::u16string text = utf8_to_utf16("x" + std::string(18, 'b') + kClef + "yz" + kClef);
  std::u16string joined;
  for (std::u16string_view chunk : split_chunks(text)) {
    EXPECT_LE(chunk.size(), kMaxChunkCodeUnits);
    EXPECT_FALSE(chunk.back() >= 0xD800 && chunk.back() <= 0xDBFF);
    joined += chunk;
  }
  EXPECT_EQ(joined, text);
}

}  // namespace
}  // namespace hq
