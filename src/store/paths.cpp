/*
 * Finds and creates the configuration folder, and writes files below it so that only their owner
 * can read them. Both log_line and the stores' path helpers start from config_root, which makes
 * the folder on the way. Logs grow by appending, while whole files are replaced by way of a
 * temporary one.
 */
#include "store/paths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/conventions.h"

namespace fs = std::filesystem;

namespace hq {
namespace {

long long unix_seconds_now() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
  return secs < 0 ? 0 : secs;
}

// A write may take only part of the data or be interrupted by a signal, so it goes on with the
// rest until nothing is left. On false, errno still holds the cause.
bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace

fs::path config_root() {
  fs::path root;
  if (const char* override_dir = std::getenv("HUSHQUILL_CONFIG_DIR")) {
    root = override_dir;
  } else {
    root = host_conventions().per_user_config_root();
  }
  if (!root.empty()) create_private_directories(root);
  return root;
}

void create_private_directories(const fs::path& dir) {
  std::error_code ec;
  if (dir.empty() || fs::is_directory(dir, ec)) return;
  const fs::path parent = dir.parent_path();
  // Parents come first, as mkdir makes one level only; the root folder is its own parent, which
  // ends the recursion.
  if (!parent.empty() && parent != dir) create_private_directories(parent);
  (void)::mkdir(dir.c_str(), 0700);
}

// Clears the low six permission bits only: 0644 becomes 0600 and 0750 becomes 0700.
void make_owner_only(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) == 0 && (info.st_mode & 077) != 0)
    (void)::fchmod(fd, info.st_mode & 07700);
}

void log_line(std::string_view tag, std::string_view message) {
  const fs::path path = config_root() / (std::string(tag) + ".log");
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  make_owner_only(fd);
  std::string line = "[" + std::to_string(unix_seconds_now()) + "] ";
  line.append(message);
  line.push_back('\n');
  (void)write_all(fd, line);  // one write call: the line lands whole after whatever is there
  ::close(fd);
}

Status write_file_atomically(const fs::path& path, std::string_view contents) {
  static std::atomic<unsigned> counter{0};
  fs::path temp = path;
  // Process id and counter keep simultaneous writers off each other's temporary file.
  temp += ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return Error{std::strerror(errno)};
  std::string error;
  // The data is flushed before the rename, so the new name does not point at contents still
  // unwritten after a crash.
  if (!write_all(fd, contents) || ::fsync(fd) != 0) error = std::strerror(errno);
  if (::close(fd) != 0 && error.empty()) error = std::strerror(errno);
  if (error.empty() && ::rename(temp.c_str(), path.c_str()) != 0) error = std::strerror(errno);
  if (error.empty()) return {};
  ::unlink(temp.c_str());
  return Error{error};
}

}  // namespace hq
