// Replacement rules on transcripts: case, word boundaries, other scripts, order, line feeds.
#include <gtest/gtest.h>

#include "support/case_name.h"
#include "text/replacements.h"

namespace hq {
namespace {

// One row of the table: a text, the rules in the order they are applied, and the whole text
// expected afterwards. The name becomes part of the test's name.
struct Case {
  const char* name;
  std::string text;
  std::vector<Replacement> rules;
  std::string expected;
};

// gtest finds this by argument type and prints the row's name when a test fails, in place of the
// raw bytes of the struct.
void PrintTo(const Case& c, std::ostream* out) {
  *out << c.name;
}

class Replacements : public ::testing::TestWithParam<Case> {};

TEST_P(Replacements, Apply) {
  const ReplacedText replaced = apply_replacements(GetParam().text, GetParam().rules);
  EXPECT_EQ(replaced.text, GetParam().expected);
  // Rules are numbered from 1, so 0 means that none was stopped by the size limit and the whole
  // list ran.
  EXPECT_EQ(replaced.stopped_at_rule, 0u);
}

// Each rule works on the result of the one before. "ny is big" becomes "New York is big" and then
// "NYC is big"; "ice cream cone" becomes "gelato cone", where "cream cone" is no longer found.
// Within one rule the inserted text is not searched again, or "api" would match inside its own
// replacement without end. In the last row the literal is split after \xff because the b that
// follows is a hex digit and would be read as part of the escape.
INSTANTIATE_TEST_SUITE_P(
    Table, Replacements,
    ::testing::Values(
        Case{"any case, to as written",
             "Hush quill and HUSH QUILL and hush Quill.",
             {{"hush quill", "Hushquill"}},
             "Hushquill and Hushquill and Hushquill."},
        Case{"whole words only",
             "cat catalogue concat cat's scat cat.",
             {{"cat", "dog"}},
             "dog catalogue concat cat's scat dog."},
        Case{"an apostrophe inside a word belongs to it",
             "don't say don or 'don'",
             {{"don", "Don"}},
             "don't say Don or 'Don'"},
        Case{"digits are word characters", "v2 and 2 and 22", {{"2", "two"}}, "v2 and two and 22"},
        Case{
            "accented capitals", "ÉCOLE école Ecole", {{"école", "school"}}, "school school Ecole"},
        Case{
            "accents are letters for boundaries", "café cafés caf", {{"caf", "X"}}, "café cafés X"},
        Case{"Cyrillic",
             "Привет мир, ПРИВЕТ!",
             {{"привет", "Здравствуй"}},
             "Здравствуй мир, Здравствуй!"},
        Case{"Greek final sigma", "ΟΔΟΣ οδος", {{"οδος", "street"}}, "street street"},
        Case{"white space in a phrase matches any run",
             "new  paragraph\tnew\nparagraph",
             {{"new paragraph", "¶"}},
             "¶\t¶"},
        Case{"a produced line break takes the spaces around it",
             "End. New paragraph. Start.",
             {{"new paragraph.", "\n\n"}},
             "End.\n\nStart."},
        Case{"spaces and tabs go only on the side of the break",
             "Meeting notes \t new line  The café new line",
             {{"new line", "\n"}},
             "Meeting notes\nThe café\n"},
        Case{"a break inside the text keeps the spaces at its edges",
             "Thanks sign off now",
             {{"sign off", "Regards,\nBob"}},
             "Thanks Regards,\nBob now"},
        Case{"a break at the start or the end of the text", "new line hello new line",
             {{"new line", "\r\n"}}, "\r\nhello\r\n"},
        Case{"spoken line breaks are left alone", "one \n two", {{"two", "2"}}, "one \n 2"},
        Case{"list order: later rules see earlier results",
             "ny is big",
             {{"ny", "New York"}, {"new york", "NYC"}},
             "NYC is big"},
        Case{"overlapping rules: the first one wins the words",
             "ice cream cone",
             {{"ice cream", "gelato"}, {"cream cone", "X"}},
             "gelato cone"},
        Case{"a to holding its own from does not loop",
             "the api and the API",
             {{"api", "API (application programming interface)"}},
             "the API (application programming interface) and the API (application programming "
             "interface)"},
        Case{"empty from does nothing", "keep me", {{"", "x"}, {"  ", "y"}}, "keep me"},
        Case{"punctuation at a rule's edge needs no boundary",
             "Well, um, yes",
             {{", um", ""}},
             "Well, yes"},
        Case{"no rules", "unchanged", {}, "unchanged"},
        Case{"bytes that are not UTF-8 pass through",
             "a\xff"
             "b cat",
             {{"cat", "dog"}},
             "a\xff"
             "b dog"}),
    [](const auto& info) { return testing::case_name(info.index, info.param.name); });

// Rules that keep doubling the text stop at the first one that would take it past the limit:
// what is delivered is the text of the rules before it, and the note says where it stopped.
TEST(ReplacementsBound, GrowthStopsAtTheRuleThatWouldPassTheLimit) {
  // Each rule turns every "words" into two, so n rules leave 2^n of them. With 22 rules the list
  // is much longer than the limit allows, and the stop falls in the middle of it.
  const std::vector<Replacement> doubling(22, Replacement{"words", "words words"});
  const ReplacedText replaced = apply_replacements("Some words.", doubling);
  // 2^13 copies of " words" fit in 64 KiB (after 13 rules), 2^14 do not.
  EXPECT_EQ(replaced.stopped_at_rule, 14u);
  // The text after 13 rules, built by hand: 4 bytes of "Some", 8192 times the 6 bytes of " words"
  // and the full stop make 49157 bytes. One more doubling would take 98309, above the 65536 of 64
  // KiB.
  std::string expected = "Some";
  for (int i = 0; i < 8192; ++i) expected += " words";
  EXPECT_EQ(replaced.text, expected + ".");
  EXPECT_LE(replaced.text.size(), kMaxReplacedTextBytes);
  // The note needs the length of the list as well, because the result only holds the number of the
  // rule that stopped.
  EXPECT_EQ(replacements_note(replaced, doubling.size()),
            "Replacements stopped at rule 14 of 22: the text would have grown past 64 KB.");

  // A rule with a huge replacement stops there under a small limit, the rules after it too; a
  // text already past the limit still gets a rule that does not grow it.
  const std::vector<Replacement> rules = {{"a", "b"}, {"b", std::string(100, 'x')}, {"c", "d"}};
  // The first rule gives "b b b c", 7 bytes. The second would put 100 bytes in place of each b,
  // 304 in all, which is over 150, so none of its matches is replaced. The third would fit, yet
  // the c stays: nothing runs after the stop.
  const ReplacedText cut = apply_replacements("a a a c", rules, 150);
  EXPECT_EQ(cut.text, "b b b c");
  EXPECT_EQ(cut.stopped_at_rule, 2u);
  // The text is 302 bytes before any rule runs and 302 after, since one letter replaces another.
  // Being over the limit does not stop a rule; growing past it does.
  const ReplacedText shrinking =
      apply_replacements(std::string(300, 'q') + " c", {{"c", "d"}}, 150);
  EXPECT_EQ(shrinking.stopped_at_rule, 0u);
  // With no rule stopped there is nothing to tell, and the note is empty.
  EXPECT_EQ(replacements_note(shrinking, 1, 150), "");
}

}  // namespace
}  // namespace hq
