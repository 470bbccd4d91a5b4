/*
 * Keeps one secret in a small file and puts it through the same check when it is saved and when it
 * is loaded, so a file edited by hand gets past no more than a pasted key does. A missing file and
 * a blank one both load as no key.
 */
#include "store/rewrite_key.h"

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "store/paths.h"
#include "store/stored_file.h"

namespace fs = std::filesystem;

namespace hq {
namespace {

constexpr std::string_view kSpace = " \t\r\n";

fs::path key_path() {
  return config_root() / "rewrite-key";
}

std::string_view trimmed(std::string_view text) {
  const std::size_t start = text.find_first_not_of(kSpace);
  if (start == std::string_view::npos) return {};
  return text.substr(start, text.find_last_not_of(kSpace) - start + 1);
}

}  // namespace

Result<std::string> checked_rewrite_key(std::string_view key) {
  key = trimmed(key);
  if (key.size() > kMaxRewriteKeyBytes)
    return Error{"the key is too long: " + std::to_string(key.size()) + " bytes, at most " +
                 std::to_string(kMaxRewriteKeyBytes)};
  // White space still found here is inside the key, as the ends are already trimmed. Bytes from
  // 0x80 up fail too: they are negative where char is signed, above 0x7e where it is not.
  for (char c : key)
    if (c < 0x21 || c > 0x7e)
      return Error{"a key holds only printable ASCII characters, without spaces or line breaks"};
  return std::string(key);
}

Result<std::optional<std::string>> load_rewrite_key() {
  // The 64 extra bytes leave room for white space around a full-length key, such as a final
  // newline.
  auto bytes = read_stored_file(key_path(), kMaxRewriteKeyBytes + 64);
  if (!bytes) return Error{"Failed to read the rewrite key: " + bytes.error()};
  if (!bytes.value()) return std::optional<std::string>{};
  auto key = checked_rewrite_key(*bytes.value());
  if (!key) return Error{"The stored rewrite key is not usable: " + key.error() + "."};
  if (key.value().empty()) return std::optional<std::string>{};
  return std::optional<std::string>{std::move(key.value())};
}

Status save_rewrite_key(std::string_view key) {
  auto checked = checked_rewrite_key(key);
  if (!checked) return Error{checked.error()};
  if (checked.value().empty()) {
    std::error_code ec;
    // remove() reports no error for a file that does not exist, so clearing an unset key succeeds.
    fs::remove(key_path(), ec);
    if (ec) return Error{"Failed to delete the rewrite key: " + ec.message()};
    return {};
  }
  if (Status written = write_file_atomically(key_path(), checked.value()); !written)
    return Error{"Failed to write the rewrite key: " + written.error()};
  return {};
}

}  // namespace hq
