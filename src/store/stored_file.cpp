#include "store/stored_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <system_error>

#include "store/paths.h"

namespace fs = std::filesystem;

namespace hq {
namespace {

std::string system_error_text(int error) {
  return std::generic_category().message(error);
}

long long unix_seconds_now() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
  return secs < 0 ? 0 : secs;
}

// "<pid>-<n>" after ".tmp-": the pid of the process that wrote the file.
std::optional<pid_t> writer_pid(std::string_view name) {
  const auto mark = name.rfind(".tmp-");
  if (mark == std::string_view::npos) return std::nullopt;
  std::string_view rest = name.substr(mark + 5);
  const auto dash = rest.find('-');
  if (dash == std::string_view::npos || dash == 0) return std::nullopt;
  long long pid = 0;
  for (char c : rest.substr(0, dash)) {
    if (c < '0' || c > '9' || pid > 1'000'000'000) return std::nullopt;
    pid = pid * 10 + (c - '0');
  }
  for (char c : rest.substr(dash + 1))
    if (c < '0' || c > '9') return std::nullopt;
  if (pid <= 0) return std::nullopt;
  return static_cast<pid_t>(pid);
}

}  // namespace

Result<std::optional<std::string>> read_stored_file(const fs::path& path, std::size_t max_bytes) {
  // O_NONBLOCK: a FIFO in the file's place must not hang the reader.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    if (errno == ENOENT) return std::optional<std::string>();
    return Error{system_error_text(errno)};
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    const int error = S_ISDIR(info.st_mode) ? EISDIR : EINVAL;
    ::close(fd);
    return Error{system_error_text(error)};
  }
  std::string bytes;
  // Sized once: growing by doubling would hold two copies of a large file for a moment.
  bytes.reserve(std::min<std::size_t>(static_cast<std::size_t>(info.st_size), max_bytes));
  char buffer[64 * 1024];
  while (bytes.size() < max_bytes) {
    const ssize_t n = ::read(fd, buffer, std::min(sizeof buffer, max_bytes - bytes.size()));
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      ::close(fd);
      return Error{system_error_text(error)};
    }
    bytes.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return std::optional<std::string>(std::move(bytes));
}

Status keep_unreadable_aside(const fs::path& path, std::string_view reason, fs::path* kept_as) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return {};  // nothing there to lose
  if (!S_ISREG(info.st_mode)) return {};
  const std::string stamp = std::to_string(unix_seconds_now());
  fs::path aside = path;
  aside += ".unreadable-" + stamp;
  for (int n = 2; ::access(aside.c_str(), F_OK) == 0; ++n) {
    aside = path;
    aside += ".unreadable-" + stamp + "-" + std::to_string(n);
  }
  if (::rename(path.c_str(), aside.c_str()) != 0) {
    const std::string error = system_error_text(errno);
    log_line("app", "Could not keep unreadable " + path.filename().string() + " aside: " + error);
    return Error{"could not keep the unreadable file aside: " + error};
  }
  log_line("app", "Kept unreadable " + path.filename().string() + " aside as " +
                      aside.filename().string() + " (" + std::string(reason) + ")");
  if (kept_as) *kept_as = aside;
  return {};
}

void remove_stale_temporary_files(const fs::path& folder) {
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    const std::optional<pid_t> pid = writer_pid(name);
    if (!pid) continue;
    // A writer that still runs (ours, or another user's: EPERM) is left alone.
    if (*pid == ::getpid() || ::kill(*pid, 0) == 0 || errno != ESRCH) continue;
    std::error_code ignored;
    if (it->is_regular_file(ignored)) fs::remove(it->path(), ignored);
  }
}

}  // namespace hq
