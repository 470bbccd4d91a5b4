#include "platform/linux/wayland_clipboard.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <wayland-client.h>
#include <xcb/xcb.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <thread>
#include <vector>

extern char** environ;

namespace hq {
namespace {

// wl-copy hands the selection to a child of its own and exits; the compositor answers at once.
constexpr auto kToolTimeout = std::chrono::seconds(3);
// The child sets the selection only after wl-copy itself has exited: a paste right after that
// could still get the previous text. The selection is read back until it holds ours.
constexpr auto kSelectionTimeout = std::chrono::seconds(3);
constexpr auto kSelectionPoll = std::chrono::milliseconds(10);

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

// Runs `program` with `args`, `input` on its standard input, and collects its standard output
// (when `output` is given; otherwise it goes nowhere, as wl-copy's child outlives the call).
// False when it could not be started, did not end within kToolTimeout, or failed.
bool run_tool(const std::string& program, std::vector<std::string> args, std::string_view input,
              std::string* output) {
  int in[2], out[2] = {-1, -1};
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, in) != 0) return false;
  if (output && ::pipe2(out, O_CLOEXEC) != 0) {
    ::close(in[0]);
    ::close(in[1]);
    return false;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
  if (output)
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  else
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  if (output) ::close(out[1]);
  const bool written = spawned == 0 && send_all(in[1], input);
  ::close(in[1]);
  if (spawned != 0) {
    if (output) ::close(out[0]);
    return false;
  }

  const auto deadline = std::chrono::steady_clock::now() + kToolTimeout;
  if (output) {
    // The program writes its whole answer and exits; a pipe that never closes is cut off by the
    // deadline below.
    ::fcntl(out[0], F_SETFL, O_NONBLOCK);
    char buffer[4096];
    for (;;) {
      const ssize_t got = ::read(out[0], buffer, sizeof buffer);
      if (got > 0) {
        output->append(buffer, static_cast<std::size_t>(got));
      } else if (got == 0 || (errno != EAGAIN && errno != EINTR) ||
                 std::chrono::steady_clock::now() > deadline) {
        break;
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    }
    ::close(out[0]);
  }
  int status = 0;
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return written && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

constexpr std::string_view kTextType = "text/plain;charset=utf-8";

Status run_wl_copy(const std::string& wl_copy, std::string_view text) {
  if (!run_tool(wl_copy, {"--type", std::string(kTextType)}, text, nullptr))
    return Error{"wl-copy could not set the Wayland clipboard"};
  return {};
}

// Waits until the compositor's selection holds `text`, read back with wl-paste (beside wl-copy).
// Without wl-paste there is nothing to wait on.
Status wait_for_selection(const std::string& wl_copy, std::string_view text) {
  const std::string wl_paste = (std::filesystem::path(wl_copy).parent_path() / "wl-paste").string();
  if (::access(wl_paste.c_str(), X_OK) != 0) return {};
  const auto deadline = std::chrono::steady_clock::now() + kSelectionTimeout;
  do {
    std::string held;
    if (run_tool(wl_paste, {"--no-newline", "--type", std::string(kTextType)}, {}, &held) &&
        held == text)
      return {};
    std::this_thread::sleep_for(kSelectionPoll);
  } while (std::chrono::steady_clock::now() < deadline);
  return Error{"the Wayland clipboard did not take the text"};
}

class WaylandClipboard : public ClipboardAccess {
 public:
  WaylandClipboard(std::unique_ptr<ClipboardAccess> xwayland, std::string wl_copy,
                   std::function<bool()> x11_window_active)
      : xwayland_(std::move(xwayland)),
        wl_copy_(std::move(wl_copy)),
        x11_window_active_(std::move(x11_window_active)) {}

  Status open() override { return xwayland_->open(); }
  Result<std::string> read_text() override { return xwayland_->read_text(); }

  Status write_text(std::string_view text) override {
    if (Status written = xwayland_->write_text(text); !written) return written;
    Status copied = run_wl_copy(wl_copy_, text);
    if (copied) copied = wait_for_selection(wl_copy_, text);
    if (!copied) return Error{"the Wayland clipboard is unavailable: " + copied.error()};
    return {};
  }

  // A paste goes where the focused window reads it. An X11 window pastes from XWayland's
  // selections (a terminal's Shift+Insert from the primary one): the toolkit's paste fills both,
  // and the toolkit sees the window ask for the text. Had the compositor's selection been set too,
  // the compositor would take XWayland's from the toolkit to hand it on, and X11 windows would
  // read from the compositor, out of the toolkit's sight. A Wayland window reads the compositor's
  // clipboard, which wl-copy serves: who reads it cannot be seen.
  Kept keep_for_paste() override { return xwayland_->keep_for_paste(); }

  Status write_for_paste(std::string_view text) override {
    if (Status written = xwayland_->write_for_paste(text); !written) return written;
    paste_on_x11_ = x11_window_active_ && x11_window_active_();
    if (paste_on_x11_) return {};
    return write_text(text);
  }

  void put_back(const Kept& kept) override {
    if (paste_on_x11_) return xwayland_->put_back(kept);
    xwayland_->put_back(kept);
    if (kept.clipboard) (void)write_text(*kept.clipboard);
  }

  ReadSeen wait_for_read(std::chrono::steady_clock::time_point since,
                         std::chrono::milliseconds limit) override {
    if (paste_on_x11_) return xwayland_->wait_for_read(since, limit);
    return ReadSeen::Unknown;
  }

 private:
  std::unique_ptr<ClipboardAccess> xwayland_;
  std::string wl_copy_;
  std::function<bool()> x11_window_active_;
  // Where the last paste was written for; the transcription job's thread only.
  bool paste_on_x11_ = false;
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
                                                        std::string wl_copy,
                                                        std::function<bool()> x11_window_active) {
  return std::make_unique<WaylandClipboard>(std::move(xwayland), std::move(wl_copy),
                                            std::move(x11_window_active));
}

bool xwayland_window_active() {
  xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(connection)) {
    xcb_disconnect(connection);
    return false;
  }
  constexpr std::string_view kName = "_NET_ACTIVE_WINDOW";
  xcb_window_t active = XCB_WINDOW_NONE;
  if (xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
          connection, xcb_intern_atom(connection, 1, kName.size(), kName.data()), nullptr)) {
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    if (atom->atom != XCB_ATOM_NONE)
      if (xcb_get_property_reply_t* reply = xcb_get_property_reply(
              connection, xcb_get_property(connection, 0, root, atom->atom, XCB_ATOM_WINDOW, 0, 1),
              nullptr)) {
        if (xcb_get_property_value_length(reply) >= 4)
          active = *static_cast<const xcb_window_t*>(xcb_get_property_value(reply));
        std::free(reply);
      }
    std::free(atom);
  }
  xcb_disconnect(connection);
  return active != XCB_WINDOW_NONE;
}

}  // namespace hq
