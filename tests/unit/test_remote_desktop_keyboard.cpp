// The keyboard over a desktop's remote-desktop input, with a recording key sender and a small
// layout: which keys it presses for each character, the paste chord, and a refused session.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "platform/linux/remote_desktop_keyboard.h"

namespace hq {
namespace {

constexpr uint32_t kShift = 42, kLevel3 = 100, kInsert = 110;
constexpr uint32_t kKeyA = 30, kKeyQ = 16, kKey1 = 2;

struct Sent {
  uint32_t code;
  bool pressed;
  bool operator==(const Sent&) const = default;
};

class RecordingKeys : public RemoteDesktopKeys {
 public:
  explicit RecordingKeys(std::vector<Sent>& sent, int& starts, bool refuse)
      : sent_(sent), starts_(starts), refuse_(refuse) {}
  bool start(std::string& why) override {
    ++starts_;
    if (refuse_) why = "the desktop refused remote input";
    return !refuse_;
  }
  bool send_keysym(uint32_t, bool) override { return false; }
  bool send_keycode(uint32_t code, bool pressed) override {
    sent_.push_back({code, pressed});
    return true;
  }
  bool flush() override { return !refuses_later; }

  // The desktop takes each event as it is sent and refuses them when the sender waits for its
  // answers (a session that went away while the keys were on their way).
  bool refuses_later = false;

 private:
  std::vector<Sent>& sent_;
  int& starts_;
  bool refuse_;
};

// A German-like layout: a, A, @ on level 3 of q, 1; no Cyrillic.
LayoutReader small_layout(int* reads = nullptr) {
  return [reads]() -> LayoutLookup {
    if (reads) ++*reads;
    return [](char32_t c) -> std::optional<LayoutKey> {
      static const std::map<char32_t, LayoutKey> keys = {{U'a', {{}, kKeyA}},
                                                         {U'A', {{kShift}, kKeyA}},
                                                         {U'@', {{kLevel3}, kKeyQ}},
                                                         {U'1', {{}, kKey1}}};
      auto it = keys.find(c);
      if (it == keys.end()) return std::nullopt;
      return it->second;
    };
  };
}

struct Fixture {
  std::vector<Sent> sent;
  int starts = 0;
  RecordingKeys* keys = nullptr;
  std::unique_ptr<KeyboardEvents> keyboard;
  explicit Fixture(bool refuse = false, LayoutReader layout = small_layout()) {
    auto recording = std::make_unique<RecordingKeys>(sent, starts, refuse);
    keys = recording.get();
    keyboard = make_remote_desktop_keyboard(std::move(recording), std::move(layout));
  }
};

TEST(RemoteDesktopKeyboard, PressesEachCharactersKeyWithItsLevelKeysHeld) {
  Fixture f;
  ASSERT_TRUE(f.keyboard->is_trusted());
  ASSERT_TRUE(f.keyboard->begin_typing(u"aA@1"));
  ASSERT_TRUE(f.keyboard->type_chunk(u"aA@1"));
  f.keyboard->end_typing();
  EXPECT_EQ(f.sent, (std::vector<Sent>{{kKeyA, true},
                                       {kKeyA, false},
                                       {kShift, true},
                                       {kKeyA, true},
                                       {kKeyA, false},
                                       {kShift, false},
                                       {kLevel3, true},
                                       {kKeyQ, true},
                                       {kKeyQ, false},
                                       {kLevel3, false},
                                       {kKey1, true},
                                       {kKey1, false}}));
}

// What the layout has no key for is left to the core's paste, in runs; a character outside the
// first plane counts two code units.
TEST(RemoteDesktopKeyboard, PlansToPasteWhatTheLayoutLacks) {
  Fixture f;
  ASSERT_TRUE(f.keyboard->begin_typing(u"aAé@\U0001F389a"));
  EXPECT_EQ(f.keyboard->plan_pieces(u"aAé@\U0001F389a"),
            (std::vector<TextPiece>{{2, false}, {1, true}, {1, false}, {2, true}, {1, false}}));
  EXPECT_EQ(f.keyboard->plan_pieces(u"Привет"), (std::vector<TextPiece>{{6, true}}));
  EXPECT_EQ(f.keyboard->plan_pieces(u"aa1"), (std::vector<TextPiece>{{3, false}}));
  f.keyboard->end_typing();
}

TEST(RemoteDesktopKeyboard, ReadsTheLayoutForEachDictation) {
  int reads = 0;
  Fixture f(false, small_layout(&reads));
  ASSERT_TRUE(f.keyboard->begin_typing(u"a"));
  f.keyboard->end_typing();
  ASSERT_TRUE(f.keyboard->begin_typing(u"a"));
  f.keyboard->end_typing();
  EXPECT_EQ(reads, 2);
}

TEST(RemoteDesktopKeyboard, PastesWithShiftInsert) {
  Fixture f;
  ASSERT_TRUE(f.keyboard->post_paste());
  EXPECT_EQ(f.sent, (std::vector<Sent>{
                        {kShift, true}, {kInsert, true}, {kInsert, false}, {kShift, false}}));
}

// Keys the desktop answers for later: neither a chunk nor the paste chord counts as delivered
// until it took them all.
TEST(RemoteDesktopKeyboard, KeysRefusedAfterTheyWereSentAreNotReportedAsTyped) {
  Fixture f;
  f.keys->refuses_later = true;
  ASSERT_TRUE(f.keyboard->begin_typing(u"a"));
  EXPECT_FALSE(f.keyboard->type_chunk(u"a"));
  f.keyboard->end_typing();
  EXPECT_FALSE(f.keyboard->post_paste());
}

TEST(RemoteDesktopKeyboard, ARefusedSessionIsAskedForOnceAndNamedInTheMessage) {
  Fixture f(true);
  EXPECT_FALSE(f.keyboard->is_trusted());
  EXPECT_FALSE(f.keyboard->begin_typing(u"a"));
  EXPECT_FALSE(f.keyboard->post_paste());
  EXPECT_EQ(f.starts, 1);
  EXPECT_TRUE(f.sent.empty());
  EXPECT_EQ(f.keyboard->untrusted_message(),
            "Copied to clipboard: typing is unavailable in this Wayland session (the desktop "
            "refused remote input). Paste with Ctrl+V (Ctrl+Shift+V in a terminal).");
}

TEST(RemoteDesktopKeyboard, AnUnreadableLayoutTypesNothing) {
  Fixture f(false, [] { return LayoutLookup{}; });
  EXPECT_FALSE(f.keyboard->begin_typing(u"a"));
  EXPECT_TRUE(f.sent.empty());
}

}  // namespace
}  // namespace hq
