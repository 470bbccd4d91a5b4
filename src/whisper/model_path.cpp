#include "whisper/model_path.h"

#include <system_error>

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

}  // namespace hq
