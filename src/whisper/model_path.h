#pragma once
// What a model file is: "ggml-<name>.bin" in the user's models folder, else in the models folder
// shipped among the application's resources. Downloads and the catalogue follow the same rule.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace hq {

// "ggml-<name>.bin" for any name.
std::string model_file_name(std::string_view name);

// <config root>/models, where downloaded models go. Not created here.
std::filesystem::path user_models_dir();

// The full path of "ggml-<name>.bin" (name used unchanged) in <config root>/models, else in
// <resource_dir>/models, as UTF-8 text; nothing when neither exists. Anything the file system
// can report metadata for counts (an empty file, a directory). Creates no models folder.
std::optional<std::string> resolve_model_path(
    const std::string& model_name, const std::optional<std::filesystem::path>& resource_dir);

// The error for a model that resolve_model_path did not find: "Model '<name>' not found.
// Download it from Settings > Models." when nothing is there, or what stands in the file's
// place when that is no file (a folder, a named pipe...), which a download would not fix.
std::string missing_model_message(const std::string& model_name,
                                  const std::optional<std::filesystem::path>& resource_dir);

}  // namespace hq
