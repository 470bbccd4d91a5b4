/*
 * Keeps finished dictations as one JSON list on disk and answers the history queries from it.
 * Nothing is cached: queries and changes read the file again through read_history_file, which
 * returns the entries it could salvage along with a note of what was wrong. Writers hold one mutex
 * across the read and the write, and pass that note to save_unlocked, which has a damaged file
 * kept aside before it is replaced. Readers take no lock and drop the note.
 */
#include "store/history.h"

#include <limits>
#include <mutex>
#include <sstream>

#include "base/utf8.h"
#include "store/paths.h"
#include "store/stored_file.h"

namespace hq {
namespace {

// Appends and clears are read-modify-write cycles on one file; two of them overlapping (the
// transcription job and "clear_history") would otherwise lose one of the writes.
std::mutex& history_mutex() {
  // Built on first use, which C++ makes thread-safe. The mutex is not recursive, so code that
  // already holds it must call save_unlocked, not save_history.
  static std::mutex mutex;
  return mutex;
}

// Gives nullopt for a missing key or a wrong type, so the get calls below cannot throw. Extra keys
// are ignored, and the stored word count is taken as it stands, not recomputed from the text.
std::optional<HistoryEntry> entry_from_json(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  static constexpr const char* kKeys[] = {"text", "timestamp", "transcribeDuration",
                                          "recordingDuration", "wordCount"};
  for (const char* key : kKeys)
    if (!value.contains(key)) return std::nullopt;
  const Json& text = value["text"];
  const Json& count = value["wordCount"];
  if (!text.is_string() || !value["timestamp"].is_number() ||
      !value["transcribeDuration"].is_number() || !value["recordingDuration"].is_number())
    return std::nullopt;
  // nlohmann parses negative integers as signed and the others as unsigned, so each kind has its
  // own bound: 4294967295 passes, while 4294967296, -1 and the float 3.0 are refused. The cast to
  // 32 bits below therefore loses nothing.
  if (!count.is_number_integer() ||
      (count.is_number_unsigned()
           ? count.get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max()
           : count.get<std::int64_t>() < 0))
    return std::nullopt;
  HistoryEntry entry;
  entry.text = text.get<std::string>();
  entry.timestamp = value["timestamp"].get<double>();
  entry.transcribe_duration = value["transcribeDuration"].get<double>();
  entry.recording_duration = value["recordingDuration"].get<double>();
  entry.word_count = static_cast<std::uint32_t>(count.get<std::uint64_t>());
  return entry;
}

// Both fields can be filled at once: a list with one bad record gives the good entries and a
// problem.
struct HistoryRead {
  std::vector<HistoryEntry> entries;
  std::string problem;  // why the file did not read cleanly; empty when it did or is missing
};

void add_problem(std::string& problems, const std::string& problem) {
  if (!problems.empty()) problems += "; ";
  problems += problem;
}

// Reads whatever can be read: broken UTF-8 is replaced, text after the list is ignored, and an
// entry that is not a valid record is skipped, so one bad byte never hides the whole history.
HistoryRead read_history_file() {
  HistoryRead read;
  auto bytes = read_stored_file(history_path());
  if (!bytes) {
    read.problem = bytes.error();
    return read;
  }
  // A missing file is no problem, so the first save has nothing to keep aside.
  if (!bytes.value()) return read;
  std::string text = std::move(*bytes.value());
  if (!is_valid_utf8(text)) {
    add_problem(read.problem, "not valid UTF-8");
    text = utf8_lossy(text);
  }
  Json list = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (list.is_discarded()) {
    // Reading a stream stops after the first value, so trailing garbage does not hide it.
    std::istringstream in(text);
    // The strict parse has already failed, so success here means that a whole value is followed by
    // something else.
    try {
      in >> list;
      add_problem(read.problem, "unexpected text after the list");
    } catch (const Json::exception& e) {
      add_problem(read.problem, std::string("not valid JSON: ") + e.what());
      return read;
    }
  }
  if (!list.is_array()) {
    add_problem(read.problem, "not a list of entries");
    return read;
  }
  read.entries.reserve(list.size());
  std::size_t skipped = 0;
  for (const Json& value : list) {
    if (std::optional<HistoryEntry> entry = entry_from_json(value))
      read.entries.push_back(std::move(*entry));
    else
      ++skipped;
  }
  if (skipped > 0)
    add_problem(read.problem, std::to_string(skipped) + " unreadable entries skipped");
  return read;
}

// Replaces the file; one that did not read cleanly is first kept aside, never overwritten.
Status save_unlocked(const std::vector<HistoryEntry>& entries, const std::string& problem) {
  // The caller must hold history_mutex. The text is built before the disk is touched, because
  // dump() throws on invalid UTF-8 and the old file must survive that.
  std::string text;
  try {
    Json list = Json::array();
    for (const HistoryEntry& entry : entries) list.push_back(history_entry_to_json(entry));
    text = list.dump(2);
  } catch (const std::exception& e) {
    return Error{std::string("Failed to serialize history: ") + e.what()};
  }
  // If the damaged file cannot be kept aside, the save stops here rather than replace the only
  // copy.
  if (!problem.empty())
    if (Status kept = keep_unreadable_aside(history_path(), problem); !kept)
      return Error{"Failed to write history: " + kept.error()};
  if (Status written = write_file_atomically(history_path(), text); !written)
    return Error{"Failed to write history: " + written.error()};
  return {};
}

}  // namespace

// The key names must match those in entry_from_json, or saved entries would be skipped on the next
// read.
Json history_entry_to_json(const HistoryEntry& entry) {
  return Json{{"text", entry.text},
              {"timestamp", entry.timestamp},
              {"transcribeDuration", entry.transcribe_duration},
              {"recordingDuration", entry.recording_duration},
              {"wordCount", entry.word_count}};
}

Json history_stats_to_json(const HistoryStats& stats) {
  return Json{{"totalEntries", stats.total_entries},
              {"totalWords", stats.total_words},
              {"totalSpeakingSecs", stats.total_speaking_secs},
              {"avgWpm", stats.avg_wpm}};
}

// Counts each step from space to non-space, so " one  two " gives 2 and a text of spaces gives 0.
std::uint32_t count_words(std::string_view text) {
  std::uint32_t words = 0;
  bool in_word = false;
  for_each_utf8_char(text, [&](const Utf8Char& c, std::size_t) {
    const bool space = is_unicode_space(c.code_point);
    if (!space && !in_word) ++words;
    in_word = !space;
  });
  return words;
}

std::filesystem::path history_path() {
  return config_root() / "history.json";
}

// Needs no lock against a write in progress: the new file arrives by rename, so a reader gets one
// whole version.
std::vector<HistoryEntry> load_history() {
  return read_history_file().entries;
}

// Reads the old file only to learn whether it is damaged; its entries are dropped in favour of the
// given ones.
Status save_history(const std::vector<HistoryEntry>& entries) {
  std::lock_guard lock(history_mutex());
  return save_unlocked(entries, read_history_file().problem);
}

Status append_history(std::string text, double timestamp, double transcribe_duration,
                      double recording_duration) {
  if (text.empty()) return {};
  HistoryEntry entry;
  // Must come before the move on the next line, which takes the text away.
  entry.word_count = count_words(text);
  entry.text = std::move(text);
  entry.timestamp = timestamp;
  entry.transcribe_duration = transcribe_duration;
  entry.recording_duration = recording_duration;

  std::lock_guard lock(history_mutex());
  HistoryRead read = read_history_file();
  std::vector<HistoryEntry>& entries = read.entries;
  entries.push_back(std::move(entry));
  // Drops from the front, so 501 entries lose the first one. Age is the position in the list;
  // timestamps are not compared.
  if (entries.size() > kMaxHistoryEntries)
    entries.erase(entries.begin(), entries.end() - kMaxHistoryEntries);
  return save_unlocked(entries, read.problem);
}

Json get_history_json() {
  Json list = Json::array();
  for (const HistoryEntry& entry : load_history()) list.push_back(history_entry_to_json(entry));
  return list;
}

HistoryStats get_history_stats() {
  HistoryStats stats;
  for (const HistoryEntry& entry : load_history()) {
    ++stats.total_entries;
    stats.total_words += entry.word_count;
    stats.total_speaking_secs += entry.recording_duration;
  }
  // Weighted by speaking time: 100 words in 60 s and 50 in 20 s give 150 / 80 * 60 = 112.5, not
  // the mean of 100 and 150. With no speaking time the average stays 0.
  if (stats.total_speaking_secs > 0)
    stats.avg_wpm = stats.total_words / stats.total_speaking_secs * 60.0;
  return stats;
}

// Leaves a file holding an empty list rather than deleting it.
Status clear_history() {
  if (Status saved = save_history({}); !saved)
    return Error{"Failed to clear history: " + saved.error()};
  return {};
}

}  // namespace hq
