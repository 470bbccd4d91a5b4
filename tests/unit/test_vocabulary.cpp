// Fitting the vocabulary into the engine's prompt budget, over a stand-in token count (one token
// per byte). The real tokenizer's sums are held against it in the transcriber's tests.
#include <gtest/gtest.h>

#include "whisper/vocabulary.h"

namespace hq {
namespace {

size_t bytes(std::string_view text) {
  return text.size();
}

TEST(Vocabulary, FitsWholeEntriesInListOrder) {
  struct Case {
    const char* name;
    std::vector<std::string> entries;
    size_t budget;
    std::string text;
    size_t used, total;
  };
  const Case cases[] = {
      {"all fit", {"Hushquill", "GitLab"}, 100, "Hushquill, GitLab", 2, 2},
      {"exactly full", {"abc", "de"}, 7, "abc, de", 2, 2},
      {"cut at a whole entry", {"abc", "defgh", "i"}, 9, "abc", 1, 3},
      {"a short entry after the cut stays out", {"abc", "defghijk", "x"}, 8, "abc", 1, 3},
      {"first entry too long", {"abcdefghij", "x"}, 5, "", 0, 2},
      {"blank entries skipped, others trimmed",
       {"  ", " Dr. Who ", "", "\tK8s\n"},
       100,
       "Dr. Who, K8s",
       2,
       2},
      {"empty list", {}, 100, "", 0, 0},
      {"no room", {"a"}, 0, "", 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const VocabularyPrompt p = fit_vocabulary(c.entries, bytes, c.budget);
    EXPECT_EQ(p.text, c.text);
    EXPECT_EQ(p.entries_used, c.used);
    EXPECT_EQ(p.entries_total, c.total);
  }
}

TEST(Vocabulary, PiecesStartAtTheLastBlankBeforeAWord) {
  struct Case {
    const char* text;
    std::vector<std::string_view> pieces;
  };
  const Case cases[] = {
      {"", {}},
      {"Hushquill", {"Hushquill"}},
      {"Hushquill, GitLab", {"Hushquill,", " GitLab"}},
      {"a   b", {"a  ", " b"}},
      {"a \t\nb c", {"a \t", "\nb", " c"}},
      {" a", {" a"}},
      {"a ", {"a "}},
      {"词语，词语 k8s's", {"词语，词语", " k8s's"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(prompt_pieces(c.text), c.pieces);
  }
}

// The tokenizer never sees a piece longer than its limit, however long an entry is, and each piece
// of the prompt is counted once however many entries follow.
TEST(Vocabulary, LongPiecesNeverReachTheCounterAndNothingIsCountedTwice) {
  const std::string longest(kMaxTokenizedPieceBytes - 1, 'x');  // with its blank: at the limit
  const std::vector<std::string> entries = {"Hushquill",
                                            std::string(40000, 'a'),
                                            std::string(40000, '-'),
                                            "词" + std::string(30000, ' ') + "语",
                                            longest,
                                            "GitLab"};
  std::vector<std::string> counted;
  const auto counter = [&](std::string_view piece) {
    counted.emplace_back(piece);
    return piece.size();
  };
  const VocabularyPrompt cut = fit_vocabulary(entries, counter, 100000);
  EXPECT_EQ(cut.text, "Hushquill");
  EXPECT_EQ(cut.entries_used, 1u);
  EXPECT_EQ(cut.entries_total, 6u);
  for (const std::string& piece : counted) EXPECT_LE(piece.size(), kMaxTokenizedPieceBytes);

  counted.clear();
  const VocabularyPrompt fits = fit_vocabulary({"a b", "c", longest, "d"}, counter, 100000);
  EXPECT_EQ(fits.text, "a b, c, " + longest + ", d");
  EXPECT_EQ(fits.entries_used, 4u);
  // The last piece is counted again with the comma that joins it; nothing else twice.
  EXPECT_EQ(counted, (std::vector<std::string>{"a", " b", " b,", " c", " c,", " " + longest,
                                               " " + longest + ",", " d"}));
}

TEST(Vocabulary, CountsEntriesThatAreNotBlank) {
  EXPECT_EQ(count_vocabulary_entries({"a", " ", "", "\v\f", " b "}), 2u);
}

}  // namespace
}  // namespace hq
