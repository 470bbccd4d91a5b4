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

#include "history.h"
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
  append_history("", 1.0, 1.0, 1.0);
  EXPECT_FALSE(fs::exists(file()));

  append_history("one  two\tthree\n", 1700000000.5, 0.25, 2.5);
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

  append_history("newest", 2.0, 0.1, 1.0);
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

TEST_F(History, InvalidFilesReadEmpty) {
  const std::string good = R"({"text":"t","timestamp":1,"transcribeDuration":1,)"
                           R"("recordingDuration":1,"wordCount":1})";
  const std::string cases[] = {
      "",
      "not json",
      "{}",
      R"([{"text":"t","timestamp":1,"transcribeDuration":1,"recordingDuration":1}])",
      R"([{"text":"t","timestamp":1,"transcribeDuration":1,"recordingDuration":1,"wordCount":-1}])",
      R"([{"text":"t","timestamp":1,"transcribeDuration":1,"recordingDuration":1,"wordCount":1.5}])",
      R"([{"text":"t","timestamp":1,"transcribeDuration":1,"recordingDuration":1,)"
      R"("wordCount":4294967296}])",
      R"([{"text":5,"timestamp":1,"transcribeDuration":1,"recordingDuration":1,"wordCount":1}])",
      R"([{"text":"t","timestamp":"1","transcribeDuration":1,"recordingDuration":1,"wordCount":1}])",
      "[" + good + ",3]",
      "[{\"text\":\"bad \xFF utf8\",\"timestamp\":1,\"transcribeDuration\":1,"
      "\"recordingDuration\":1,\"wordCount\":1}]",
  };
  for (const std::string& text : cases) {
    write_file(file(), text);
    EXPECT_TRUE(load_history().empty()) << text;
  }
  write_file(file(), "[" + good + "]");
  EXPECT_EQ(load_history().size(), 1u);

  write_file(file(), "garbage");
  append_history("fresh", 1, 1, 1);
  ASSERT_EQ(load_history().size(), 1u);
  EXPECT_EQ(load_history()[0].text, "fresh");
}

TEST_F(History, ExtraKeyLoadsAndIsDroppedOnSave) {
  write_file(file(), R"([{"wordCount":4294967295,"extra":true,"text":"t","timestamp":1.5,)"
                     R"("recordingDuration":2,"transcribeDuration":3}])");
  ASSERT_EQ(load_history(), (std::vector<HistoryEntry>{{"t", 1.5, 3, 2, 4294967295u}}));
  append_history("next", 1, 1, 1);
  EXPECT_EQ(read_file(file()).find("extra"), std::string::npos);
  EXPECT_EQ(get_history_json()[0].dump(), R"({"text":"t","timestamp":1.5,"transcribeDuration":3.0,)"
                                          R"("recordingDuration":2.0,"wordCount":4294967295})");
}

TEST_F(History, ClearWritesEmptyArray) {
  append_history("x", 1, 1, 1);
  ASSERT_TRUE(clear_history().ok());
  EXPECT_EQ(read_file(file()), "[]");
}

TEST_F(History, FailedWriteLeavesOldFileWhole) {
  append_history("keep me", 1, 1, 1);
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
        append_history("t" + std::to_string(t) + " " + std::to_string(i), 1, 1, 1);
    });
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(load_history().size(), static_cast<std::size_t>(kThreads * kEach));
}

}  // namespace
}  // namespace hq
