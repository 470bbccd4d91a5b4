// Fitting the vocabulary into the engine's prompt budget, over a stand-in token count (one token
// per byte).
#include <gtest/gtest.h>

#include "whisper/vocabulary.h"

namespace hq {
namespace {

size_t bytes(const std::string& text) {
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

}  // namespace
}  // namespace hq
