#include "platform/linux/wayland_clipboard.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <wayland-client.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <thread>

extern char** environ;

namespace hq {
namespace {

// wl-copy hands the selection to a child of its own and exits; the compositor answers at once.
constexpr auto kWlCopyTimeout = std::chrono::seconds(3);

// Writes all of `text` to the socket `fd`; false on an error (no SIGPIPE when the reader is gone).
bool send_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t written = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    text.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

// Runs `wl_copy` with `text` on its standard input; its output goes nowhere (the child that
// keeps the selection outlives this call).
Status run_wl_copy(const std::string& wl_copy, std::string_view text) {
  int input[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, input) != 0)
    return Error{"wl-copy could not be started"};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  std::string type = "text/plain;charset=utf-8";
  char* argv[] = {const_cast<char*>(wl_copy.c_str()), const_cast<char*>("--type"), type.data(),
                  nullptr};
  pid_t pid = 0;
  const int spawned = ::posix_spawn(&pid, wl_copy.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(input[0]);
  if (spawned != 0) {
    ::close(input[1]);
    return Error{"wl-copy could not be started"};
  }
  const bool written = send_all(input[1], text);
  ::close(input[1]);

  const auto deadline = std::chrono::steady_clock::now() + kWlCopyTimeout;
  int status = 0;
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return Error{"wl-copy did not answer"};
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (!written || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return Error{"wl-copy could not set the Wayland clipboard"};
  return {};
}

class WaylandClipboard : public ClipboardAccess {
 public:
  WaylandClipboard(std::unique_ptr<ClipboardAccess> xwayland, std::string wl_copy)
      : xwayland_(std::move(xwayland)), wl_copy_(std::move(wl_copy)) {}

  Status open() override { return xwayland_->open(); }
  Result<std::string> read_text() override { return xwayland_->read_text(); }

  Status write_text(std::string_view text) override {
    if (Status written = xwayland_->write_text(text); !written) return written;
    if (Status copied = run_wl_copy(wl_copy_, text); !copied)
      return Error{"the Wayland clipboard is unavailable: " + copied.error()};
    return {};
  }

 private:
  std::unique_ptr<ClipboardAccess> xwayland_;
  std::string wl_copy_;
};

}  // namespace

bool wayland_data_control_available() {
  wl_display* display = wl_display_connect(nullptr);
  if (!display) return false;
  bool offered = false;
  wl_registry* registry = wl_display_get_registry(display);
  static const wl_registry_listener listener = {
      [](void* data, wl_registry*, uint32_t, const char* interface, uint32_t) {
        if (std::strcmp(interface, "zwlr_data_control_manager_v1") == 0 ||
            std::strcmp(interface, "ext_data_control_manager_v1") == 0)
          *static_cast<bool*>(data) = true;
      },
      [](void*, wl_registry*, uint32_t) {}};
  wl_registry_add_listener(registry, &listener, &offered);
  const bool answered = wl_display_roundtrip(display) >= 0;
  wl_registry_destroy(registry);
  wl_display_disconnect(display);
  return answered && offered;
}

std::string find_wl_copy() {
  const char* path = std::getenv("PATH");
  std::string_view rest = path ? path : "";
  while (!rest.empty()) {
    const std::size_t colon = rest.find(':');
    const std::string_view folder = rest.substr(0, colon);
    rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    if (folder.empty()) continue;
    const std::filesystem::path candidate = std::filesystem::path(folder) / "wl-copy";
    if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
  }
  return {};
}

std::unique_ptr<ClipboardAccess> make_wayland_clipboard(std::unique_ptr<ClipboardAccess> xwayland,
                                                        std::string wl_copy) {
  return std::make_unique<WaylandClipboard>(std::move(xwayland), std::move(wl_copy));
}

}  // namespace hq
