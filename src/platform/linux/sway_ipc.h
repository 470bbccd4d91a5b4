#pragma once
// A client of sway's IPC socket ($SWAYSOCK, the i3 protocol): commands for the compositor, and
// the events it reports to a subscriber. Blocking calls with a deadline, for one thread at a
// time.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"
#include "platform/platform.h"

namespace hq {

class SwayIpc {
 public:
  enum class Message : uint32_t { RunCommand = 0, Subscribe = 2, GetTree = 4, GetVersion = 7 };
  // Events carry the high bit; these are the ones asked for here.
  static constexpr uint32_t kWindowEvent = 0x80000003;
  static constexpr uint32_t kBindingEvent = 0x80000005;

  // The socket named by $SWAYSOCK; none outside sway (or when it does not answer).
  static std::optional<SwayIpc> connect_from_environment();
  static std::optional<SwayIpc> connect(const std::string& socket_path);

  SwayIpc(SwayIpc&& other) noexcept;
  SwayIpc& operator=(SwayIpc&& other) noexcept;
  SwayIpc(const SwayIpc&) = delete;
  SwayIpc& operator=(const SwayIpc&) = delete;
  ~SwayIpc();

  // Sends one message and reads its reply (events that arrive first are skipped).
  Result<Json> request(Message type, std::string_view payload);
  // Runs sway commands; an error names the first one that failed.
  Status run(std::string_view commands);

  struct Event {
    uint32_t type = 0;
    Json payload;
  };
  static constexpr std::chrono::milliseconds kForever{-1};

  // The next event of a subscription, or none when `wait` passed (or the socket closed).
  std::optional<Event> next_event(std::chrono::milliseconds wait);

  // The node that has the keyboard focus in the tree sway reports (none when nothing has it).
  std::optional<Json> focused_node();
  // The application of the window that has the keyboard focus; none when no window has it.
  // A window of process `own_pid` (the pill, which a click gives the focus for a moment) stands
  // for the window focused before it.
  std::optional<FocusedApp> focused_app(int64_t own_pid);

  const std::string& socket_path() const { return path_; }

 private:
  SwayIpc(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  bool send_message(uint32_t type, std::string_view payload);
  // One message of any kind; none on a closed socket or when `wait` passed.
  std::optional<Event> read_message(std::chrono::milliseconds wait);

  int fd_ = -1;
  std::string path_;
};

// The application of a window in sway's tree: its Wayland app_id, or for an XWayland window
// (which has none) its X11 instance and class; the title is the window's name. None for a node
// that is no window (a workspace, an output, a container of several windows).
std::optional<FocusedApp> sway_window_app(const Json& node);

// The application that has the focus in sway's whole tree (get_tree); a window of process
// `own_pid` stands for the one its workspace focused before it.
std::optional<FocusedApp> sway_focused_app(const Json& tree, int64_t own_pid);

}  // namespace hq
