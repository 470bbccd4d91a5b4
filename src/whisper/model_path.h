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

// When something that is no file stands where the model file of `model_name` would be (a folder,
// a named pipe...), which a download would not replace: "Model '<name>' cannot be used: <path> is
// a folder, not a model file. Remove it, then download the model from Settings > Models.".
std::optional<std::string> model_place_problem(
    const std::string& model_name, const std::optional<std::filesystem::path>& resource_dir);

// The error for a model that resolve_model_path did not find: model_place_problem's when there is
// one, else "Model '<name>' not found. Download it from Settings > Models.".
std::string missing_model_message(const std::string& model_name,
                                  const std::optional<std::filesystem::path>& resource_dir);

}  // namespace hq
