#pragma once
// Reading and replacing the program's own JSON files (settings, history) without ever losing
// what the user had: a file that did not read cleanly is moved aside before it is replaced.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace hq {

// The whole file (or its first `max_bytes`); nothing when it does not exist; the system's error
// text when it exists but cannot be read (a folder, no permission, an I/O error).
Result<std::optional<std::string>> read_stored_file(const std::filesystem::path& path,
                                                    std::size_t max_bytes = SIZE_MAX);

// Moves the file at `path` to "<path>.unreadable-<unix seconds>" and logs that, with `reason`,
// in "app.log"; `kept_as` (when given) receives the new path. Used right before a file that did
// not read cleanly would be replaced. Only a regular file is moved: anything else is left where
// it is and makes the replacing write fail.
Status keep_unreadable_aside(const std::filesystem::path& path, std::string_view reason,
                             std::filesystem::path* kept_as = nullptr);

// Removes the temporary files of interrupted replacing writes ("<name>.tmp-<pid>-<n>") whose
// writing process no longer runs.
void remove_stale_temporary_files(const std::filesystem::path& folder);

}  // namespace hq
