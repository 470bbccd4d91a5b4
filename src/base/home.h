#pragma once
// The user's home folder and the XDG configuration folder, as every part of the program reads
// them.

#include <filesystem>
#include <optional>

namespace hq {

// $HOME when set and not empty, else the password database's entry; none when neither knows.
std::optional<std::filesystem::path> home_directory();

// $XDG_CONFIG_HOME when it is an absolute path (a relative one is invalid and ignored), else
// "<home>/.config"; none without a home folder.
std::optional<std::filesystem::path> xdg_config_home();

}  // namespace hq
