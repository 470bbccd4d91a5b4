// The history file under a private configuration root.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "store/history.h"
#include "support/files.h"

namespace fs = std::filesystem;

namespace hq {
namespace {

using testing::read_file;
using testing::write_file;

HistoryEntry entry(std::string text, double recording, std::uint32_t words) {
  return {std::move(text), 1700000000.25, 0.5, recording, words};
}

class History : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/hq-history-XXXXXX";
    root_ = mkdtemp(pattern);
    setenv("HUSHQUILL_CONFIG_DIR", root_.c_str(), 1);
  }
  void TearDown() override {
    unsetenv("HUSHQUILL_CONFIG_DIR");
    fs::remove_all(root_);
  }
  fs::path file() const { return root_ / "history.json"; }

  fs::path root_;
};

TEST_F(History, NoFileReadsEmptyAndZeroStats) {
  EXPECT_EQ(get_history_json(), Json::array());
  EXPECT_EQ(history_stats_to_json(get_history_stats()).dump(),
            R"({"totalEntries":0,"totalWords":0,"totalSpeakingSecs":0.0,"avgWpm":0.0})");
}

TEST_F(History, AppendStoresEntryInKeyOrderAndSkipsEmptyText) {
  ASSERT_TRUE(append_history("", 1.0, 1.0, 1.0).ok());
  EXPECT_FALSE(fs::exists(file()));

  ASSERT_TRUE(append_history("one  two\tthree\n", 1700000000.5, 0.25, 2.5).ok());
  EXPECT_EQ(read_file(file()),
            "[\n  {\n    \"text\": \"one  two\\tthree\\n\",\n    \"timestamp\": 1700000000.5,\n"
            "    \"transcribeDuration\": 0.25,\n    \"recordingDuration\": 2.5,\n"
            "    \"wordCount\": 3\n  }\n]");
  EXPECT_EQ(load_history(),
            (std::vector<HistoryEntry>{{"one  two\tthree\n", 1700000000.5, 0.25, 2.5, 3}}));
}

TEST_F(History, KeepsTheNewest500) {
  std::vector<HistoryEntry> full;
  for (int i = 0; i < 500; ++i) full.push_back(entry("e" + std::to_string(i), 1, 1));
  ASSERT_TRUE(save_history(full).ok());

  ASSERT_TRUE(append_history("newest", 2.0, 0.1, 1.0).ok());
  const std::vector<HistoryEntry> list = load_history();
  ASSERT_EQ(list.size(), 500u);
  EXPECT_EQ(list.front().text, "e1");
  EXPECT_EQ(list.back().text, "newest");
}

TEST(HistoryWords, CountsRunsBetweenUnicodeWhiteSpace) {
  const std::pair<const char*, std::uint32_t> cases[] = {
      {"", 0},
      {"    ", 0},
      {"one  two\tthree\n", 3},
      {"  leading and trailing  ", 3},
      {"a\u00A0b\u3000c\u2028d\u0085e\u202Ff\u1680g\u200Ah", 8},
      {"zero\u200Bwidth", 1},  // U+200B is not White_Space
      {"f\u00FCnf W\u00F6rter \xF0\x9D\x84\x9E ok", 4},
      {"bro\xFFken", 1},
  };
  for (const auto& [text, words] : cases) EXPECT_EQ(count_words(text), words) << text;
}

TEST_F(History, StatsSumWordsAndDurations) {
  ASSERT_TRUE(save_history({entry("a", 30, 50), entry("b", 30, 70)}).ok());
  const HistoryStats stats = get_history_stats();
  EXPECT_EQ(stats.total_entries, 2u);
  EXPECT_EQ(stats.total_words, 120u);
  EXPECT_DOUBLE_EQ(stats.total_speaking_secs, 60.0);
  EXPECT_DOUBLE_EQ(stats.avg_wpm, 120.0);

  ASSERT_TRUE(save_history({entry("a", 0, 50), entry("b", 0, 70)}).ok());
  EXPECT_EQ(get_history_stats().avg_wpm, 0.0);
}

std::string entry_json(const std::string& text, const std::string& word_count = "1") {
  return R"({"text":")" + text +
         R"(","timestamp":1,"transcribeDuration":1,)"
         R"("recordingDuration":1,"wordCount":)" +
         word_count + "}";
}

// The files that did not read cleanly and were kept aside before a write.
std::vector<fs::path> kept_aside(const fs::path& root) {
  std::vector<fs::path> out;
  for (const auto& item : fs::directory_iterator(root))
    if (item.path().filename().string().rfind("history.json.unreadable-", 0) == 0)
      out.push_back(item.path());
  return out;
}

struct CorruptCase {
  const char* name;
  std::string bytes;
  std::vector<std::string> readable;  // the texts that still read, in order
};

// One bad entry or one bad byte costs that entry at most, never the history: the rest is shown,
// and the first write keeps the original bytes aside (and logs it) before replacing the file.
TEST_F(History, CorruptFileShowsWhatCanBeReadAndSurvivesTheNextAppend) {
  const std::string a = entry_json("a"), c = entry_json("c");
  const CorruptCase cases[] = {
      {"negative word count", "[" + a + "," + entry_json("b", "-1") + "," + c + "]", {"a", "c"}},
      {"fractional word count", "[" + a + "," + entry_json("b", "1.5") + "," + c + "]", {"a", "c"}},
      {"word count too large", "[" + a + "," + entry_json("b", "4294967296") + "]", {"a"}},
      {"missing key",
       "[" + a + R"(,{"text":"b","timestamp":1,"transcribeDuration":1,"recordingDuration":1},)" +
           c + "]",
       {"a", "c"}},
      {"wrong type",
       "[" + a +
           R"(,{"text":5,"timestamp":1,"transcribeDuration":1,)"
           R"("recordingDuration":1,"wordCount":1}])",
       {"a"}},
      {"not an object", "[" + a + ",3," + c + "]", {"a", "c"}},
      {"invalid UTF-8 byte",
       "[" + a + "," + entry_json("b \xFF b") + "," + c + "]",
       {"a", "b \xEF\xBF\xBD b", "c"}},
      {"trailing garbage", "[" + a + "," + c + "]\x01garbage{", {"a", "c"}},
      {"not JSON", "not json", {}},
      {"not a list", "{}", {}},
      {"empty", "", {}},
  };
  for (const CorruptCase& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& item : fs::directory_iterator(root_)) fs::remove(item.path());
    write_file(file(), c.bytes);

    std::vector<std::string> texts;
    for (const HistoryEntry& e : load_history()) texts.push_back(e.text);
    EXPECT_EQ(texts, c.readable);
    EXPECT_EQ(read_file(file()), c.bytes) << "reading changed the file";

    ASSERT_TRUE(append_history("fresh", 1, 1, 1).ok());
    texts.clear();
    for (const HistoryEntry& e : load_history()) texts.push_back(e.text);
    std::vector<std::string> expected = c.readable;
    expected.push_back("fresh");
    EXPECT_EQ(texts, expected);
    const std::vector<fs::path> aside = kept_aside(root_);
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(read_file(aside[0]), c.bytes);
    EXPECT_NE(read_file(root_ / "app.log")
                  .find("Kept unreadable history.json aside as " + aside[0].filename().string()),
              std::string::npos);

    // The new file reads cleanly, so the next append keeps nothing more aside.
    ASSERT_TRUE(append_history("again", 1, 1, 1).ok());
    EXPECT_EQ(kept_aside(root_).size(), 1u);
  }
}

TEST_F(History, CleanFileIsReplacedWithoutKeepingACopy) {
  write_file(file(), "[" + entry_json("a") + "]");
  ASSERT_TRUE(append_history("b", 1, 1, 1).ok());
  ASSERT_TRUE(clear_history().ok());
  EXPECT_TRUE(kept_aside(root_).empty());
  EXPECT_FALSE(fs::exists(root_ / "app.log"));
}

TEST_F(History, ClearingAnUnreadableFileKeepsItAside) {
  write_file(file(), "[" + entry_json("a") + ",]");
  ASSERT_TRUE(clear_history().ok());
  EXPECT_EQ(read_file(file()), "[]");
  ASSERT_EQ(kept_aside(root_).size(), 1u);
  EXPECT_EQ(read_file(kept_aside(root_)[0]), "[" + entry_json("a") + ",]");
}

TEST_F(History, FolderInThePlaceOfTheFileFailsTheAppendAndStaysAsItIs) {
  fs::create_directory(file());
  EXPECT_TRUE(load_history().empty());
  const Status saved = append_history("lost", 1, 1, 1);
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(saved.error(), "Failed to write history: Is a directory");
  EXPECT_TRUE(fs::is_directory(file()));
  EXPECT_TRUE(kept_aside(root_).empty());
  for (const auto& item : fs::directory_iterator(root_))
    EXPECT_EQ(item.path().filename().string().find(".tmp-"), std::string::npos);
}

TEST_F(History, ExtraKeyLoadsAndIsDroppedOnSave) {
  write_file(file(), R"([{"wordCount":4294967295,"extra":true,"text":"t","timestamp":1.5,)"
                     R"("recordingDuration":2,"transcribeDuration":3}])");
  ASSERT_EQ(load_history(), (std::vector<HistoryEntry>{{"t", 1.5, 3, 2, 4294967295u}}));
  ASSERT_TRUE(append_history("next", 1, 1, 1).ok());
  EXPECT_EQ(read_file(file()).find("extra"), std::string::npos);
  EXPECT_EQ(get_history_json()[0].dump(), R"({"text":"t","timestamp":1.5,"transcribeDuration":3.0,)"
                                          R"("recordingDuration":2.0,"wordCount":4294967295})");
}

TEST_F(History, ClearWritesEmptyArray) {
  ASSERT_TRUE(append_history("x", 1, 1, 1).ok());
  ASSERT_TRUE(clear_history().ok());
  EXPECT_EQ(read_file(file()), "[]");
}

TEST_F(History, FailedWriteLeavesOldFileWhole) {
  ASSERT_TRUE(append_history("keep me", 1, 1, 1).ok());
  const std::string before = read_file(file());

  // A child whose files may not grow past 64 bytes stands in for a disk that fills mid-write.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{64, 64};
    setrlimit(RLIMIT_FSIZE, &limit);
    const Status saved = save_history({entry(std::string(1000, 'x'), 1, 1)});
    _exit(saved.error() == "Failed to write history: File too large" ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(read_file(file()), before);
  for (const auto& item : fs::directory_iterator(root_))
    EXPECT_EQ(item.path().filename(), "history.json") << "temporary file left behind";
}

TEST_F(History, OverlappingAppendsLoseNothing) {
  constexpr int kThreads = 4, kEach = 10;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < kEach; ++i)
        EXPECT_TRUE(
            append_history("t" + std::to_string(t) + " " + std::to_string(i), 1, 1, 1).ok());
    });
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(load_history().size(), static_cast<std::size_t>(kThreads * kEach));
}

}  // namespace
}  // namespace hq
