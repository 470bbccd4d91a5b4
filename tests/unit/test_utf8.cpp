// Reading UTF-8: one set of rules for transcripts, history, typing and replacements.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "base/utf8.h"

namespace hq {
namespace {

TEST(Utf8, ValidityFollowsUnicodeRules) {
  EXPECT_TRUE(is_valid_utf8("plain"));
  EXPECT_TRUE(is_valid_utf8("\xF0\x9F\x8E\xA4 \xE2\x82\xAC"));
  EXPECT_FALSE(is_valid_utf8("\xC0\xAF"));          // overlong
  EXPECT_FALSE(is_valid_utf8("\xED\xA0\x80"));      // surrogate
  EXPECT_FALSE(is_valid_utf8("\xF4\x90\x80\x80"));  // above U+10FFFF
  EXPECT_FALSE(is_valid_utf8("\xE2\x82"));          // cut short
}

TEST(Utf8, LossyReplacesEachBadSequenceOnce) {
  EXPECT_EQ(utf8_lossy("ok/\xE2\x82/\xFF\xFE/\xC3\xA9"),
            "ok/\xEF\xBF\xBD/\xEF\xBF\xBD\xEF\xBF\xBD/\xC3\xA9");
}

TEST(Utf8, Utf16ReplacesBrokenSequences) {
  const std::string clef = "\xF0\x9D\x84\x9E";
  EXPECT_EQ(utf8_to_utf16("w\xC3\xB6rld"), u"w\u00F6rld");
  EXPECT_EQ(utf8_to_utf16(clef), u"\U0001D11E");
  EXPECT_EQ(utf8_to_utf16("a\xC3"), u"a\uFFFD");                    // truncated
  EXPECT_EQ(utf8_to_utf16("\xED\xA0\x80"), u"\uFFFD\uFFFD\uFFFD");  // encoded surrogate
  EXPECT_EQ(utf8_to_utf16("\xC0\xAF"), u"\uFFFD\uFFFD");            // overlong
}

TEST(Utf16, SurrogatePairsBecomeOneCharacterAndLoneHalvesTheReplacementCharacter) {
  EXPECT_EQ(utf16_to_code_points(u"a\U0001D11Eb"), U"a\U0001D11Eb");
  EXPECT_EQ(utf16_to_code_points(std::u16string(1, char16_t(0xD834)) + u"x"), U"\uFFFDx");
  EXPECT_EQ(utf16_to_code_points(u"x" + std::u16string(1, char16_t(0xDD1E))), U"x\uFFFD");
  // And back to UTF-8, as a piece of a text is handed to the clipboard.
  const std::string mixed = "a\u00e9\u0416\u6771\U0001D11E";
  EXPECT_EQ(utf16_to_utf8(utf8_to_utf16(mixed)), mixed);
  EXPECT_EQ(utf16_to_utf8(std::u16string(1, char16_t(0xD834)) + u"x"), "\xEF\xBF\xBDx");
}

// Every reader steps through broken input the same way: what the lossy copy keeps, typing types
// and word counting sees, character for character.
TEST(Utf8, EveryViewAgreesOnTheCharacters) {
  const std::string samples[] = {"caf\xC3",         "\xE2\x82/x",   "\xF0\x9F\x8E",
                                 "\xC0\xA0 space?", "\xED\xA0\x80", "ok \xF4\x90\x80\x80",
                                 "\xFF\xFE"};
  for (const std::string& text : samples) {
    std::vector<char32_t> stepped;
    for_each_utf8_char(text, [&](const Utf8Char& c, size_t) { stepped.push_back(c.code_point); });
    std::vector<char32_t> from_lossy;
    const std::string lossy = utf8_lossy(text);
    ASSERT_TRUE(is_valid_utf8(lossy)) << text;
    for_each_utf8_char(lossy,
                       [&](const Utf8Char& c, size_t) { from_lossy.push_back(c.code_point); });
    EXPECT_EQ(stepped, from_lossy) << text;
    EXPECT_EQ(utf8_to_utf16(text), utf8_to_utf16(lossy)) << text;
  }
}

TEST(Utf8, TrimsUnicodeSpaceOnly) {
  using namespace std::string_view_literals;
  EXPECT_EQ(trim_unicode_space("\xE3\x80\x80\xC2\xA0 x y\xE2\x80\xA8\n"), "x y"sv);
  EXPECT_EQ(trim_unicode_space("\xE2\x80\x8Bx"), "\xE2\x80\x8Bx"sv);  // U+200B is not White_Space
  EXPECT_EQ(trim_unicode_space(" \xC0\xA0"), "\xC0\xA0"sv);  // an overlong space is no space
  EXPECT_EQ(trim_unicode_space(" \t "), ""sv);
}

}  // namespace
}  // namespace hq
