#pragma once
// The stored dictations ("history.json" in the configuration root) and their statistics.

#include <cstdint>
#include <filesystem>
#include <optional>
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
  // Seconds of the recording that held speech; absent in entries written before it was measured.
  std::optional<double> speech_duration;
  // The transcript was longer than the history keeps (kMaxHistoryTextBytes) and was cut there;
  // what was delivered was the whole of it.
  bool truncated = false;
  // The text as transcribed, when a mode's rewrite changed it into `text`; cut at the same limit.
  std::optional<std::string> raw_text;
  // The mode the dictation was made in; absent for the built-in "Default" and in older entries.
  std::optional<std::string> mode;

  bool operator==(const HistoryEntry&) const = default;
};

struct HistoryStats {
  std::uint32_t total_entries = 0;
  std::uint32_t total_words = 0;
  double total_speaking_secs = 0;
  double avg_wpm = 0;
};

inline constexpr std::size_t kMaxHistoryEntries = 500;
// The longest transcript the history keeps, in bytes: about 5,000 English words, more than a
// quarter of an hour of fast speech. A longer one is kept up to here, marked as cut. Together
// with the entry limit this bounds the file (and each read of it) at about 16 MiB.
inline constexpr std::size_t kMaxHistoryTextBytes = 32 * 1024;
// The longest search text "get_history" takes.
inline constexpr std::size_t kMaxHistoryQueryBytes = 256;

// Which entries "get_history" answers with: those whose text or raw text contains `query`
// (ignoring the case of ASCII letters; empty: all), then counted from the newest: `offset` of them skipped and at
// most `limit` taken (none: all the rest). The answer is oldest first, like the whole list.
struct HistoryQuery {
  std::string query;
  std::size_t offset = 0;
  std::optional<std::size_t> limit;
};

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

// Adds a finished dictation (nothing for an empty text) and keeps the newest 500; a text over
// kMaxHistoryTextBytes is kept cut, with `truncated`. The dictation has already been delivered,
// so the caller only reports a failed save. `raw_text`, the text before a rewrite, is kept (cut at
// the same limit) only when it differs from `text`.
Status append_history(std::string text, double timestamp, double transcribe_duration,
                      double recording_duration,
                      std::optional<double> speech_duration = std::nullopt,
                      std::optional<std::string> raw_text = std::nullopt);
// The same for an entry whose word count (and cut) this fills in.
Status append_history(HistoryEntry entry);

// The bodies of "get_history", "get_history_stats", "clear_history" and "delete_history_entry".
Json get_history_json(const HistoryQuery& query = {});
// Speaking time is the speech an entry held where that was measured, else its recording time;
// the words per minute count only entries with speaking time.
HistoryStats get_history_stats();
Status clear_history();
// Removes the newest entry with this timestamp (and this text, when given); none is no error.
Status delete_history_entry(double timestamp, const std::optional<std::string>& text);

}  // namespace hq
