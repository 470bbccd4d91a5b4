#include "history.h"

#include <fstream>
#include <limits>
#include <mutex>
#include <sstream>

#include "main/paths.h"

namespace hq {
namespace {

// Appends and clears are read-modify-write cycles on one file; two of them overlapping (the
// transcription job and "clear_history") would otherwise lose one of the writes.
std::mutex& history_mutex() {
  static std::mutex mutex;
  return mutex;
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Decodes one UTF-8 character at `i`; a broken sequence yields one non-space byte.
char32_t next_code_point(std::string_view s, std::size_t& i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char lead = byte(i);
  std::size_t len = lead < 0x80             ? 1
                    : (lead & 0xE0) == 0xC0 ? 2
                    : (lead & 0xF0) == 0xE0 ? 3
                    : (lead & 0xF8) == 0xF0 ? 4
                                            : 0;
  if (len <= 1 || i + len > s.size()) {
    ++i;
    return len == 1 ? lead : 0xFFFD;
  }
  char32_t cp = lead & (0x7F >> len);
  for (std::size_t k = 1; k < len; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) {
      ++i;
      return 0xFFFD;
    }
    cp = (cp << 6) | (byte(i + k) & 0x3F);
  }
  i += len;
  return cp;
}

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

Status save_unlocked(const std::vector<HistoryEntry>& entries) {
  std::string text;
  try {
    Json list = Json::array();
    for (const HistoryEntry& entry : entries) list.push_back(history_entry_to_json(entry));
    text = list.dump(2);
  } catch (const std::exception& e) {
    return Error{std::string("Failed to serialize history: ") + e.what()};
  }
  if (Status written = write_file_atomically(history_path(), text); !written)
    return Error{"Failed to write history: " + written.error()};
  return {};
}

}  // namespace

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

std::uint32_t count_words(std::string_view text) {
  std::uint32_t words = 0;
  bool in_word = false;
  for (std::size_t i = 0; i < text.size();) {
    const bool space = is_white_space(next_code_point(text, i));
    if (!space && !in_word) ++words;
    in_word = !space;
  }
  return words;
}

std::filesystem::path history_path() {
  return config_root() / "history.json";
}

std::vector<HistoryEntry> load_history() {
  std::ifstream file(history_path(), std::ios::binary);
  if (!file) return {};
  std::stringstream buffer;
  buffer << file.rdbuf();
  if (file.bad()) return {};
  // The parser refuses malformed UTF-8 inside strings, so such a file reads as empty too.
  const Json list = Json::parse(buffer.str(), nullptr, /*allow_exceptions=*/false);
  if (!list.is_array()) return {};
  std::vector<HistoryEntry> entries;
  entries.reserve(list.size());
  for (const Json& value : list) {
    std::optional<HistoryEntry> entry = entry_from_json(value);
    if (!entry) return {};
    entries.push_back(std::move(*entry));
  }
  return entries;
}

Status save_history(const std::vector<HistoryEntry>& entries) {
  std::lock_guard lock(history_mutex());
  return save_unlocked(entries);
}

void append_history(std::string text, double timestamp, double transcribe_duration,
                    double recording_duration) {
  if (text.empty()) return;
  HistoryEntry entry;
  entry.word_count = count_words(text);
  entry.text = std::move(text);
  entry.timestamp = timestamp;
  entry.transcribe_duration = transcribe_duration;
  entry.recording_duration = recording_duration;

  std::lock_guard lock(history_mutex());
  std::vector<HistoryEntry> entries = load_history();
  entries.push_back(std::move(entry));
  if (entries.size() > kMaxHistoryEntries)
    entries.erase(entries.begin(), entries.end() - kMaxHistoryEntries);
  (void)save_unlocked(entries);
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
  if (stats.total_speaking_secs > 0)
    stats.avg_wpm = stats.total_words / stats.total_speaking_secs * 60.0;
  return stats;
}

Status clear_history() {
  if (Status saved = save_history({}); !saved)
    return Error{"Failed to clear history: " + saved.error()};
  return {};
}

}  // namespace hq
