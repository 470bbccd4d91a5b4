#include "whisper/model_path.h"

#include <system_error>
#include <vector>

#include "base/utf8.h"
#include "store/paths.h"

namespace fs = std::filesystem;

namespace hq {
namespace {

// Only a regular file (or a link to one) counts as a model: a FIFO in its place would block the
// program in open(), and a folder is no model either.
bool exists_following_links(const fs::path& path) {
  std::error_code error;
  const fs::file_status status = fs::status(path, error);
  return !error && fs::is_regular_file(status);
}

// What a path that exists but is no regular file is, for the user; empty when it is a regular
// file or is not there at all.
std::string what_stands_there(const fs::path& path) {
  std::error_code error;
  const fs::file_status status = fs::status(path, error);
  if (error || !fs::exists(status) || fs::is_regular_file(status)) return {};
  switch (status.type()) {
    case fs::file_type::directory:
      return "a folder";
    case fs::file_type::fifo:
      return "a named pipe (FIFO)";
    case fs::file_type::socket:
      return "a socket";
    case fs::file_type::block:
    case fs::file_type::character:
      return "a device";
    default:
      return "not a regular file";
  }
}

}  // namespace

std::string model_file_name(std::string_view name) {
  std::string file = "ggml-";
  file += name;
  file += ".bin";
  return file;
}

fs::path user_models_dir() {
  return config_root() / "models";
}

std::optional<std::string> resolve_model_path(const std::string& model_name,
                                              const std::optional<fs::path>& resource_dir) {
  const std::string file_name = model_file_name(model_name);
  const fs::path user_file = user_models_dir() / file_name;
  if (exists_following_links(user_file)) return utf8_lossy(user_file.native());
  if (resource_dir) {
    const fs::path resource_file = *resource_dir / "models" / file_name;
    if (exists_following_links(resource_file)) return utf8_lossy(resource_file.native());
  }
  return std::nullopt;
}

std::optional<std::string> model_place_problem(const std::string& model_name,
                                               const std::optional<fs::path>& resource_dir) {
  std::vector<fs::path> places = {user_models_dir() / model_file_name(model_name)};
  if (resource_dir) places.push_back(*resource_dir / "models" / model_file_name(model_name));
  for (const fs::path& place : places) {
    const std::string what = what_stands_there(place);
    if (what.empty()) continue;
    const std::string kind =
        what.starts_with("a ") ? "is " + what + ", not a model file" : "is " + what;
    return "Model '" + model_name + "' cannot be used: " + utf8_lossy(place.native()) + " " +
           kind + ". Remove it, then download the model from Settings > Models.";
  }
  return std::nullopt;
}

std::string missing_model_message(const std::string& model_name,
                                  const std::optional<fs::path>& resource_dir) {
  if (auto problem = model_place_problem(model_name, resource_dir)) return *problem;
  return "Model '" + model_name + "' not found. Download it from Settings > Models.";
}

}  // namespace hq
