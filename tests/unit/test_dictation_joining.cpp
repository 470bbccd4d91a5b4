// Consecutive dictations joined by a space: where the texts meet, and which dictation continues
// which (time since the previous one, the window it went to).
#include <gtest/gtest.h>

#include "support/case_name.h"
#include "text/dictation_joining.h"

namespace hq {
namespace {

using std::chrono::seconds;
using Clock = std::chrono::steady_clock;

// One row of the table: two consecutive texts and whether a space belongs between them. The name
// ends up in the test's name through case_name.
struct Meeting {
  const char* name;
  std::string previous;
  std::string next;
  bool space;
};

// googletest finds this by argument-dependent lookup, so a failing row is shown by its name and
// not as a dump of the struct's bytes.
void PrintTo(const Meeting& c, std::ostream* out) {
  *out << c.name;
}

class TextsMeeting : public ::testing::TestWithParam<Meeting> {};

TEST_P(TextsMeeting, SpaceBetween) {
  EXPECT_EQ(needs_space_between(GetParam().previous, GetParam().next), GetParam().space);
}

// A space needs a reason on both sides of the seam: an empty text, white space, opening
// punctuation before or closing punctuation after is enough to leave it out. The script counts
// too: "OK" followed by Chinese gets no space although a Latin word stands on the left. "café"
// ends in a letter of two bytes in UTF-8, so a check of the last byte alone would not see a letter
// there.
INSTANTIATE_TEST_SUITE_P(
    Table, TextsMeeting,
    ::testing::Values(
        Meeting{"sentence after sentence", "A dictation.", "Hello there.", true},
        Meeting{"word after word", "and then", "we left", true},
        Meeting{"after a line break", "Dear Ann,\n", "Thanks for", false},
        Meeting{"after a Windows line break", "Notes\r\n", "First", false},
        Meeting{"after a space already there", "one ", "two", false},
        Meeting{"next begins with white space", "one", "\ntwo", false},
        Meeting{"next begins with a full stop", "the end", ".", false},
        Meeting{"next begins with a comma", "Well", ", yes", false},
        Meeting{"next begins with closing punctuation", "(see above", ") and more", false},
        Meeting{"next begins with an ellipsis", "and so", "\u2026 on", false},
        Meeting{"next begins with a closing quote", "\u201CYes", "\u201D she said", false},
        Meeting{"after an opening bracket", "see (", "page 4", false},
        Meeting{"after an opening quote", "he said \u201C", "no", false},
        Meeting{"after an inverted question mark", "\u00BF", "Qu\u00E9 tal?", false},
        Meeting{"accented letters are letters", "caf\u00E9", "\u00C9cole", true},
        Meeting{"Cyrillic after Latin", "Hello.", "\u041F\u0440\u0438\u0432\u0435\u0442", true},
        Meeting{"Japanese is written without spaces", "\u4ECA\u65E5\u306F\u3002",
                "\u3044\u3044\u5929\u6C17", false},
        Meeting{"Chinese after a Latin word", "OK", "\u4F60\u597D", false},
        Meeting{"nothing before", "", "Hello", false},
        Meeting{"nothing after", "Hello", "", false}),
    [](const auto& info) { return testing::case_name(info.index, info.param.name); });

struct Continuation {
  const char* name;
  seconds gap;  // from the previous delivery to the new recording's start
  // Empty means the window could not be told, which is a different case from a window with another
  // number.
  std::optional<uint64_t> previous_window;
  std::optional<uint64_t> window;
  bool joined;
};

void PrintTo(const Continuation& c, std::ostream* out) {
  *out << c.name;
}

class Continuing : public ::testing::TestWithParam<Continuation> {};

// The start of the new recording is computed as the delivery time plus the gap, so no test has to
// sleep. The two texts would take a space by themselves, which leaves time and window as the
// things that decide.
TEST_P(Continuing, Prefix) {
  const Clock::time_point delivered = Clock::now();
  const Continuation& c = GetParam();
  const DeliveredDictation previous{"A dictation.", delivered, c.previous_window};
  EXPECT_EQ(joining_prefix(previous, "Hello", delivered + c.gap, c.window), c.joined ? " " : "");
}

// The limit is inclusive: a gap of exactly kJoinDictationsWithin still joins and one second more
// does not. Two unknown windows count as the same, but an unknown and a known one do not. The row
// with a literal 31 seconds also holds the constant below that value.
INSTANTIATE_TEST_SUITE_P(
    Table, Continuing,
    ::testing::Values(
        Continuation{"same window, soon after", seconds(3), 0x400007, 0x400007, true},
        Continuation{"same window, at the limit", kJoinDictationsWithin, 7, 7, true},
        Continuation{"same window, too late", kJoinDictationsWithin + seconds(1), 7, 7, false},
        Continuation{"another window", seconds(3), 0x400007, 0x600002, false},
        Continuation{"windows unknown: time alone", seconds(3), std::nullopt, std::nullopt, true},
        Continuation{"windows unknown, too late", seconds(31), std::nullopt, std::nullopt, false},
        Continuation{"from a known window to an unknown one", seconds(3), 7, std::nullopt, false},
        Continuation{"from an unknown window to a known one", seconds(3), std::nullopt, 7, false}),
    [](const auto& info) { return testing::case_name(info.index, info.param.name); });

// This and the next test are plain TESTs that share the name but not the fixture; the table runs
// as Table/Continuing, so the suites do not clash.
TEST(Continuing, NothingBeforeTheFirstDictation) {
  EXPECT_EQ(joining_prefix(std::nullopt, "Hello", Clock::now(), 7), "");
}

// Window and time both allow joining here, yet the line break at the end of the previous text
// makes the prefix empty: passing the first two checks does not force a space.
TEST(Continuing, TextsStillDecide) {
  const Clock::time_point delivered = Clock::now();
  const DeliveredDictation previous{"First line\n", delivered, 7};
  EXPECT_EQ(joining_prefix(previous, "Second", delivered + seconds(1), 7), "");
}

}  // namespace
}  // namespace hq
