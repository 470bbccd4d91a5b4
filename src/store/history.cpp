#include "store/history.h"

#include <algorithm>
#include <deque>
#include <limits>
#include <mutex>

#include "base/input_limits.h"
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

// The entry an element of the list holds, with a text over the limit cut; nothing when it is not
// an entry. Takes the text out of `value`, which is dropped after this.
std::optional<HistoryEntry> entry_from_json(Json& value) {
  if (!value.is_object()) return std::nullopt;
  static constexpr const char* kKeys[] = {"text", "timestamp", "transcribeDuration",
                                          "recordingDuration", "wordCount"};
  for (const char* key : kKeys)
    if (!value.contains(key)) return std::nullopt;
  Json& text = value["text"];
  const Json& count = value["wordCount"];
  if (!text.is_string() || !value["timestamp"].is_number() ||
      !value["transcribeDuration"].is_number() || !value["recordingDuration"].is_number())
    return std::nullopt;
  if (!count.is_number_integer() ||
      (count.is_number_unsigned()
           ? count.get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max()
           : count.get<std::int64_t>() < 0))
    return std::nullopt;
  HistoryEntry entry;
  entry.text = std::move(text.get_ref<std::string&>());
  entry.timestamp = value["timestamp"].get<double>();
  entry.transcribe_duration = value["transcribeDuration"].get<double>();
  entry.recording_duration = value["recordingDuration"].get<double>();
  entry.word_count = static_cast<std::uint32_t>(count.get<std::uint64_t>());
  // The later keys are optional, and one that does not read is left out rather than the entry.
  if (auto it = value.find("speechDuration"); it != value.end() && it->is_number() &&
                                              it->get<double>() >= 0)
    entry.speech_duration = it->get<double>();
  if (auto it = value.find("truncated"); it != value.end() && it->is_boolean())
    entry.truncated = it->get<bool>();
  if (entry.text.size() > kMaxHistoryTextBytes) {
    // A copy, not a resize: the entry would go on holding the whole text's memory.
    entry.text = std::string(utf8_prefix(entry.text, kMaxHistoryTextBytes));
    entry.truncated = true;
  }
  if (auto it = value.find("rawText"); it != value.end() && it->is_string())
    entry.raw_text = std::string(utf8_prefix(it->get_ref<const std::string&>(), kMaxHistoryTextBytes));
  if (auto it = value.find("mode"); it != value.end() && it->is_string() &&
                                    it->get_ref<const std::string&>().size() <= kMaxModeNameBytes)
    entry.mode = it->get<std::string>();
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
// The entries are taken one at a time as the parser finishes each, and only the newest 500 are
// kept, so a read holds the file's text and at most 500 bounded entries, however large the file.
// Anything the read leaves out is a problem: the file is kept aside before it is next replaced.
// Without `keep_texts` the entries come without their texts (for the statistics, which need only
// the numbers).
HistoryRead read_history_file(bool keep_texts = true) {
  HistoryRead read;
  auto bytes = read_stored_file(history_path());
  if (!bytes) {
    read.problem = bytes.error();
    return read;
  }
  if (!bytes.value()) return read;
  std::string text = std::move(*bytes.value());
  if (!is_valid_utf8(text)) {
    add_problem(read.problem, "not valid UTF-8");
    text = utf8_lossy(text);
  }

  std::deque<HistoryEntry> newest;
  std::size_t skipped = 0, dropped = 0, cut = 0;
  bool list_open = false, list_closed = false;
  auto take_entries = [&](int depth, Json::parse_event_t event, Json& parsed) {
    using Event = Json::parse_event_t;
    if (depth == 0 && event == Event::array_start) list_open = true;
    if (depth == 0 && event == Event::array_end) list_closed = true;
    const bool element_done =
        event == Event::object_end || event == Event::array_end || event == Event::value;
    if (depth != 1 || !list_open || !element_done) return true;
    std::optional<HistoryEntry> entry = entry_from_json(parsed);
    if (!entry) {
      ++skipped;
      return false;
    }
    if (entry->truncated && !(parsed.is_object() && parsed.contains("truncated"))) ++cut;
    if (!keep_texts) entry->text = std::string();
    newest.push_back(std::move(*entry));
    if (newest.size() > kMaxHistoryEntries) {
      newest.pop_front();
      ++dropped;
    }
    return false;  // not kept in the parsed document
  };
  try {
    Json list = Json::parse(text, take_entries);
    if (!list_open) add_problem(read.problem, "not a list of entries");
  } catch (const Json::exception& e) {
    add_problem(read.problem, list_closed ? std::string("unexpected text after the list")
                                          : std::string("not valid JSON: ") + e.what());
  }
  text = std::string();
  read.entries.assign(std::make_move_iterator(newest.begin()),
                      std::make_move_iterator(newest.end()));
  if (skipped > 0)
    add_problem(read.problem, std::to_string(skipped) + " unreadable entries skipped");
  if (dropped > 0)
    add_problem(read.problem, std::to_string(dropped) + " entries older than the newest " +
                                  std::to_string(kMaxHistoryEntries) + " left out");
  if (cut > 0)
    add_problem(read.problem, std::to_string(cut) + " entries longer than " +
                                  std::to_string(kMaxHistoryTextBytes) + " bytes cut");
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

Json history_entry_to_json(const HistoryEntry& entry) {
  Json json{{"text", entry.text},
            {"timestamp", entry.timestamp},
            {"transcribeDuration", entry.transcribe_duration},
            {"recordingDuration", entry.recording_duration},
            {"wordCount", entry.word_count}};
  // Written only when they say something, so that an entry without them reads as it always did.
  if (entry.speech_duration) json["speechDuration"] = *entry.speech_duration;
  if (entry.truncated) json["truncated"] = true;
  if (entry.raw_text) json["rawText"] = *entry.raw_text;
  if (entry.mode) json["mode"] = *entry.mode;
  return json;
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
                      double recording_duration, std::optional<double> speech_duration,
                      std::optional<std::string> raw_text) {
  HistoryEntry entry;
  entry.text = std::move(text);
  entry.raw_text = std::move(raw_text);
  entry.timestamp = timestamp;
  entry.transcribe_duration = transcribe_duration;
  entry.recording_duration = recording_duration;
  entry.speech_duration = speech_duration;
  return append_history(std::move(entry));
}

Status append_history(HistoryEntry entry) {
  if (entry.text.empty()) return {};
  if (entry.raw_text && *entry.raw_text == entry.text) entry.raw_text.reset();
  if (entry.raw_text && entry.raw_text->size() > kMaxHistoryTextBytes)
    entry.raw_text->resize(utf8_prefix(*entry.raw_text, kMaxHistoryTextBytes).size());
  entry.word_count = count_words(entry.text);
  if (entry.text.size() > kMaxHistoryTextBytes) {
    entry.text.resize(utf8_prefix(entry.text, kMaxHistoryTextBytes).size());
    entry.truncated = true;
  }

  std::lock_guard lock(history_mutex());
  HistoryRead read = read_history_file();
  std::vector<HistoryEntry>& entries = read.entries;
  entries.push_back(std::move(entry));
  if (entries.size() > kMaxHistoryEntries)
    entries.erase(entries.begin(), entries.end() - kMaxHistoryEntries);
  return save_unlocked(entries, read.problem);
}

namespace {

// Where an entry's speaking time comes from: the speech in it when that was measured.
double speaking_secs(const HistoryEntry& entry) {
  return entry.speech_duration.value_or(entry.recording_duration);
}

}  // namespace

Json get_history_json(const HistoryQuery& query) {
  std::vector<HistoryEntry> entries = load_history();
  if (!query.query.empty()) {
    const std::string needle = ascii_lowercase(query.query);
    // A rewritten entry is also found by the words as spoken: that is what the user remembers.
    const auto holds = [&needle](const std::string& text) {
      return ascii_lowercase(text).find(needle) != std::string::npos;
    };
    std::erase_if(entries, [&holds](const HistoryEntry& entry) {
      return !holds(entry.text) && !(entry.raw_text && holds(*entry.raw_text));
    });
  }
  // Counted from the newest: the page shows the newest first and asks for older ones as it goes.
  const std::size_t end = entries.size() - std::min(query.offset, entries.size());
  const std::size_t begin = query.limit ? end - std::min(*query.limit, end) : 0;
  Json list = Json::array();
  for (std::size_t i = begin; i < end; ++i) list.push_back(history_entry_to_json(entries[i]));
  return list;
}

HistoryStats get_history_stats() {
  HistoryStats stats;
  std::uint32_t words_spoken = 0;  // of the entries with speaking time
  for (const HistoryEntry& entry : read_history_file(/*keep_texts=*/false).entries) {
    ++stats.total_entries;
    stats.total_words += entry.word_count;
    const double secs = speaking_secs(entry);
    stats.total_speaking_secs += secs;
    if (secs > 0) words_spoken += entry.word_count;
  }
  if (stats.total_speaking_secs > 0)
    stats.avg_wpm = words_spoken / stats.total_speaking_secs * 60.0;
  return stats;
}

// Leaves a file holding an empty list rather than deleting it.
Status clear_history() {
  if (Status saved = save_history({}); !saved)
    return Error{"Failed to clear history: " + saved.error()};
  return {};
}

Status delete_history_entry(double timestamp, const std::optional<std::string>& text) {
  std::lock_guard lock(history_mutex());
  HistoryRead read = read_history_file();
  std::vector<HistoryEntry>& entries = read.entries;
  auto newest = std::find_if(entries.rbegin(), entries.rend(), [&](const HistoryEntry& entry) {
    return entry.timestamp == timestamp && (!text || entry.text == *text);
  });
  if (newest == entries.rend()) return {};
  entries.erase(std::next(newest).base());
  if (Status saved = save_unlocked(entries, read.problem); !saved)
    return Error{"Failed to delete history entry: " + saved.error()};
  return {};
}

}  // namespace hq
