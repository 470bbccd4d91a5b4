#pragma once
// Where the program's files live, and the two append-only diagnostic logs.

#include <filesystem>
#include <string_view>

#include "base/result.h"

namespace hq {

// The configuration root: $HUSHQUILL_CONFIG_DIR when set (even empty), else the platform's
// per-user folder. Created with its parents on every call; creation errors are ignored.
std::filesystem::path config_root();

// Appends "[<unix seconds>] <message>\n" to "<tag>.log" in the configuration root. Never fails.
void log_line(std::string_view tag, std::string_view message);

// Writes `contents` to `path` through a temporary file in the same folder and a rename, so the
// old file stays whole if anything fails. The error is the system's text.
Status write_file_atomically(const std::filesystem::path& path, std::string_view contents);

}  // namespace hq
