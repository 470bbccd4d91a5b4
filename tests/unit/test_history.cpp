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

#include "base/utf8.h"
#include "store/history.h"
#include "support/files.h"

namespace fs = std::filesystem;

namespace hq {
namespace {

using testing::read_file;
using testing::write_file;

HistoryEntry entry(std::string text, double recording, std::uint32_t words) {
  return {std::move(text), 1700000000.25, 0.5, recording, words, std::nullopt, false, std::nullopt, std::nullopt};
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
            (std::vector<HistoryEntry>{{"one  two\tthree\n", 1700000000.5, 0.25, 2.5, 3, std::nullopt, false, std::nullopt, std::nullopt}}));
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
  ASSERT_EQ(load_history(), (std::vector<HistoryEntry>{{"t", 1.5, 3, 2, 4294967295u, std::nullopt, false, std::nullopt, std::nullopt}}));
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

// A transcript over the limit is kept cut at a character, marked as cut, with the word count of
// what was delivered; the marks are written only when they say something.
TEST_F(History, KeepsALongTranscriptCutAndMarked) {
  std::string long_text;
  while (long_text.size() < kMaxHistoryTextBytes + 100) long_text += "\u00e9t\u00e9 ";  // 6 bytes
  ASSERT_TRUE(append_history(long_text, 5, 1, 60, 42.5).ok());
  ASSERT_TRUE(append_history("short", 6, 1, 2).ok());

  const std::vector<HistoryEntry> list = load_history();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_LE(list[0].text.size(), kMaxHistoryTextBytes);
  EXPECT_GT(list[0].text.size(), kMaxHistoryTextBytes - 4);
  EXPECT_EQ(long_text.compare(0, list[0].text.size(), list[0].text), 0);
  EXPECT_TRUE(is_valid_utf8(list[0].text));
  EXPECT_TRUE(list[0].truncated);
  EXPECT_EQ(list[0].word_count, count_words(long_text));
  EXPECT_EQ(list[0].speech_duration, 42.5);
  EXPECT_FALSE(list[1].truncated);
  EXPECT_EQ(list[1].speech_duration, std::nullopt);

  const Json json = get_history_json();
  EXPECT_EQ(json[0]["truncated"], true);
  EXPECT_EQ(json[0]["speechDuration"], 42.5);
  EXPECT_EQ(json[1].dump(), R"({"text":"short","timestamp":6.0,"transcribeDuration":1.0,)"
                            R"("recordingDuration":2.0,"wordCount":1})");
}

// What an older program reads (the five keys) and what it writes both read here: the new keys
// are optional, and one that does not read costs only itself.
TEST_F(History, OptionalKeysReadBothWays) {
  write_file(file(), "[" + entry_json("old") + "," +
                         R"({"text":"new","timestamp":2,"transcribeDuration":1,"recordingDuration":9,)"
                         R"("wordCount":1,"speechDuration":3.5,"truncated":true,"mode":"Terminal"},)"
                         R"({"text":"odd","timestamp":3,"transcribeDuration":1,"recordingDuration":9,)"
                         R"("wordCount":1,"speechDuration":"long","truncated":1,"rawText":7,"mode":7},)"
                         R"({"text":"Rewritten.","timestamp":4,"transcribeDuration":1,)"
                         R"("recordingDuration":9,"wordCount":1,"rawText":"um rewritten"}])");
  const std::vector<HistoryEntry> list = load_history();
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(list[0], (HistoryEntry{"old", 1, 1, 1, 1, std::nullopt, false, std::nullopt, std::nullopt}));
  EXPECT_EQ(list[1], (HistoryEntry{"new", 2, 1, 9, 1, 3.5, true, std::nullopt, "Terminal"}));
  EXPECT_EQ(list[2], (HistoryEntry{"odd", 3, 1, 9, 1, std::nullopt, false, std::nullopt, std::nullopt}));
  EXPECT_EQ(list[3], (HistoryEntry{"Rewritten.", 4, 1, 9, 1, std::nullopt, false, "um rewritten", std::nullopt}));
  // Written back only where they are set.
  ASSERT_TRUE(save_history(list).ok());
  EXPECT_EQ(load_history(), list);
  EXPECT_EQ(get_history_json()[1]["mode"], "Terminal");
  EXPECT_FALSE(get_history_json()[2].contains("mode"));
}

// A hand-made file beyond what the program writes (more than 500 entries, a huge entry) reads as
// the newest 500, bounded; the file is kept aside whole before it is next replaced.
TEST_F(History, OversizedFileReadsBoundedAndIsKeptAside) {
  std::string bytes = "[";
  for (int i = 0; i < 600; ++i) bytes += entry_json("e" + std::to_string(i)) + ",";
  bytes += entry_json(std::string(100 * 1024, 'x')) + "]";
  write_file(file(), bytes);

  const std::vector<HistoryEntry> list = load_history();
  ASSERT_EQ(list.size(), 500u);
  EXPECT_EQ(list.front().text, "e101");
  EXPECT_EQ(list.back().text.size(), kMaxHistoryTextBytes);
  EXPECT_TRUE(list.back().truncated);

  ASSERT_TRUE(append_history("fresh", 1, 1, 1).ok());
  ASSERT_EQ(kept_aside(root_).size(), 1u);
  EXPECT_EQ(read_file(kept_aside(root_)[0]), bytes);
}

TEST_F(History, PagesCountFromTheNewestAndSearchIgnoresAsciiCaseAndFindsRawText) {
  std::vector<HistoryEntry> all;
  for (const char* text : {"Alpha one", "beta", "ALPHA two", "gamma", "alpha three"})
    all.push_back(entry(text, 1, 1));
  all[1].raw_text = "Bet you remember ALPHAbets";  // rewritten into "beta"
  ASSERT_TRUE(save_history(all).ok());
  struct Case {
    HistoryQuery query;
    std::vector<std::string> texts;  // oldest first
  };
  const Case cases[] = {
      {{}, {"Alpha one", "beta", "ALPHA two", "gamma", "alpha three"}},
      {{"", 0, 2}, {"gamma", "alpha three"}},
      {{"", 2, 2}, {"beta", "ALPHA two"}},
      {{"", 4, 2}, {"Alpha one"}},
      {{"", 5, 2}, {}},
      {{"", 99, std::nullopt}, {}},
      {{"", 1, std::nullopt}, {"Alpha one", "beta", "ALPHA two", "gamma"}},
      {{"", 0, 0}, {}},
      {{"alpha", 0, 2}, {"ALPHA two", "alpha three"}},
      {{"aLpHa", 2, 5}, {"Alpha one", "beta"}},
      {{"remember", 0, 5}, {"beta"}},
      {{"delta", 0, 5}, {}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> texts;
    for (const Json& e : get_history_json(c.query)) texts.push_back(e["text"].get<std::string>());
    EXPECT_EQ(texts, c.texts) << c.query.query << " " << c.query.offset;
  }
}

// Speaking time is the speech an entry held (the silent two minutes around 26 words are not
// talking); entries from before it was measured count their recording time.
TEST_F(History, StatsCountSpeechWhereItWasMeasured) {
  HistoryEntry mostly_silent = entry("a", 120, 26);
  mostly_silent.speech_duration = 10;
  HistoryEntry silent = entry("b", 120, 4);  // words the engine made up from silence
  silent.speech_duration = 0;
  ASSERT_TRUE(save_history({mostly_silent, silent, entry("c", 30, 50)}).ok());
  const HistoryStats stats = get_history_stats();
  EXPECT_EQ(stats.total_words, 80u);
  EXPECT_DOUBLE_EQ(stats.total_speaking_secs, 40.0);
  EXPECT_DOUBLE_EQ(stats.avg_wpm, 76.0 / 40.0 * 60.0);
}

TEST_F(History, DeleteRemovesTheNewestMatchingEntryOnly) {
  HistoryEntry twin = entry("twin", 1, 1);  // same timestamp as the others
  ASSERT_TRUE(save_history({entry("a", 1, 1), twin, entry("b", 1, 1), entry("keep", 1, 1)}).ok());
  HistoryEntry later = entry("later", 1, 1);
  later.timestamp = 1800000000;
  std::vector<HistoryEntry> list = load_history();
  list.push_back(later);
  ASSERT_TRUE(save_history(list).ok());
  auto texts = [] {
    std::vector<std::string> out;
    for (const HistoryEntry& e : load_history()) out.push_back(e.text);
    return out;
  };

  ASSERT_TRUE(delete_history_entry(1800000000, std::nullopt).ok());
  EXPECT_EQ(texts(), (std::vector<std::string>{"a", "twin", "b", "keep"}));
  ASSERT_TRUE(delete_history_entry(1700000000.25, std::string("twin")).ok());
  EXPECT_EQ(texts(), (std::vector<std::string>{"a", "b", "keep"}));
  ASSERT_TRUE(delete_history_entry(1700000000.25, std::nullopt).ok());
  EXPECT_EQ(texts(), (std::vector<std::string>{"a", "b"}));

  // Gone already (another window deleted it): nothing to do, and the file is not rewritten.
  const auto written = fs::last_write_time(file());
  ASSERT_TRUE(delete_history_entry(1700000000.25, std::string("twin")).ok());
  ASSERT_TRUE(delete_history_entry(42, std::nullopt).ok());
  EXPECT_EQ(fs::last_write_time(file()), written);
  EXPECT_EQ(texts(), (std::vector<std::string>{"a", "b"}));
}

// A rewritten dictation keeps what was said too, but only where the rewrite changed it.
TEST_F(History, KeepsTheRawTextOnlyWhenTheRewriteChangedIt) {
  ASSERT_TRUE(append_history("Hello, there.", 1, 1, 2, std::nullopt, "um hello there").ok());
  ASSERT_TRUE(append_history("Same.", 2, 1, 2, std::nullopt, "Same.").ok());
  ASSERT_TRUE(append_history(std::string(40000, 'w'), 3, 1, 2, std::nullopt,
                             std::string(40000, 'r')).ok());
  const std::vector<HistoryEntry> list = load_history();
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].raw_text, "um hello there");
  EXPECT_EQ(list[1].raw_text, std::nullopt);
  EXPECT_EQ(list[2].raw_text, std::string(kMaxHistoryTextBytes, 'r'));
  const Json json = get_history_json();
  EXPECT_EQ(json[0]["rawText"], "um hello there");
  EXPECT_FALSE(json[1].contains("rawText"));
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
