#include "whisper/model_path.h"

#include <system_error>

#include "base/utf8.h"
#include "main/paths.h"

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

std::optional<std::string> resolve_model_path(const std::string& model_name,
                                              const std::optional<fs::path>& resource_dir) {
  const std::string file_name = "ggml-" + model_name + ".bin";
  const fs::path user_file = config_root() / "models" / file_name;
  if (exists_following_links(user_file)) return utf8_lossy(user_file.native());
  if (resource_dir) {
    const fs::path resource_file = *resource_dir / "models" / file_name;
    if (exists_following_links(resource_file)) return utf8_lossy(resource_file.native());
  }
  return std::nullopt;
}

}  // namespace hq
