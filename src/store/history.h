#pragma once
// The stored dictations ("history.json" in the configuration root) and their statistics.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"

namespace hq {

struct HistoryEntry {
  std::string text;
  double timestamp = 0;            // seconds since the Unix epoch
  double transcribe_duration = 0;  // seconds
  double recording_duration = 0;   // seconds
  std::uint32_t word_count = 0;

  bool operator==(const HistoryEntry&) const = default;
};

struct HistoryStats {
  std::uint32_t total_entries = 0;
  std::uint32_t total_words = 0;
  double total_speaking_secs = 0;
  double avg_wpm = 0;
};

inline constexpr std::size_t kMaxHistoryEntries = 500;

Json history_entry_to_json(const HistoryEntry& entry);
Json history_stats_to_json(const HistoryStats& stats);

// Words are maximal runs of characters without the Unicode White_Space property.
std::uint32_t count_words(std::string_view text);

// "history.json" in the configuration root (which this creates).
std::filesystem::path history_path();

// The list, oldest first: every entry that can be read. Broken UTF-8 is replaced, text after
// the list is ignored and invalid entries are skipped; a missing or unreadable file is empty.
std::vector<HistoryEntry> load_history();
// Replaces the file with `entries`, atomically: a failed write leaves the old file whole. A file
// that did not read cleanly is first kept aside as "history.json.unreadable-<unix seconds>".
Status save_history(const std::vector<HistoryEntry>& entries);

// Adds a finished dictation (nothing for an empty text) and keeps the newest 500. The dictation
// has already been delivered, so the caller only reports a failed save.
Status append_history(std::string text, double timestamp, double transcribe_duration,
                      double recording_duration);

// The bodies of "get_history", "get_history_stats" and "clear_history".
Json get_history_json();
HistoryStats get_history_stats();
Status clear_history();

}  // namespace hq
