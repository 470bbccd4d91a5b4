#pragma once
// Where the program's files live, and the two append-only diagnostic logs.

#include <filesystem>
#include <string_view>

#include "base/result.h"

namespace hq {

// The configuration root: $HUSHQUILL_CONFIG_DIR when set (even empty), else the platform's
// per-user folder. Created with its parents on every call; creation errors are ignored.
std::filesystem::path config_root();

// Creates `dir` and its missing parents readable by the owner only (what the user said is kept
// below them); folders that exist keep their permissions. Errors are ignored.
void create_private_directories(const std::filesystem::path& dir);

// Takes group and other permissions away from an open file of ours that was created before files
// were private. Errors are ignored.
void make_owner_only(int fd);

// Appends "[<unix seconds>] <message>\n" to "<tag>.log" in the configuration root. Never fails.
void log_line(std::string_view tag, std::string_view message);

// Writes `contents` to `path` through a temporary file in the same folder and a rename, so the
// old file stays whole if anything fails; the file ends up readable by the owner only. The error
// is the system's text.
Status write_file_atomically(const std::filesystem::path& path, std::string_view contents);

}  // namespace hq
