#include "store/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "store/paths.h"

namespace hq {
namespace {

std::optional<long> pid_in(int fd) {
  char text[32] = {};
  const ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
  if (n <= 0) return std::nullopt;
  long pid = 0;
  for (ssize_t i = 0; i < n && text[i] != '\n'; ++i) {
    if (text[i] < '0' || text[i] > '9' || pid > 100'000'000) return std::nullopt;
    pid = pid * 10 + (text[i] - '0');
  }
  if (pid <= 0) return std::nullopt;
  return pid;
}

}  // namespace

InstanceLock lock_instance(const std::filesystem::path& root) {
  const std::filesystem::path path = root / "instance.lock";
  // Close-on-exec: a program we start must not go on holding the lock after we end.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return {InstanceLock::State::Unavailable, std::nullopt, std::strerror(errno)};
  make_owner_only(fd);
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    InstanceLock lock;
    if (error == EWOULDBLOCK) {
      lock.state = InstanceLock::State::HeldElsewhere;
      lock.holder_pid = pid_in(fd);
    } else {
      lock.problem = std::strerror(error);
    }
    ::close(fd);
    return lock;
  }
  const std::string pid = std::to_string(::getpid()) + "\n";
  const bool written = ::ftruncate(fd, 0) == 0 &&
                       ::pwrite(fd, pid.data(), pid.size(), 0) == static_cast<ssize_t>(pid.size());
  (void)written;  // the lock holds all the same; only a second launch's message lacks the PID
  // The descriptor stays open for the life of the process: that is the lock.
  return {InstanceLock::State::Held, std::nullopt, {}};
}

}  // namespace hq
