#pragma once
// Where the file of a model name is: the user's models folder first, then the models folder
// shipped among the application's resources.

#include <filesystem>
#include <optional>
#include <string>

namespace hq {

// The full path of "ggml-<name>.bin" (name used unchanged) in <config root>/models, else in
// <resource_dir>/models, as UTF-8 text; nothing when neither exists. Anything the file system
// can report metadata for counts (an empty file, a directory). Creates no models folder.
std::optional<std::string> resolve_model_path(
    const std::string& model_name, const std::optional<std::filesystem::path>& resource_dir);

}  // namespace hq
