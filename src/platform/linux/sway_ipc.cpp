/*
 * Speaks sway's IPC protocol over a Unix socket and works out from the reported tree which
 * application has the focus. Each exchange sends a header and payload, then reads messages back
 * through one shared path, which checks the header before parsing the JSON body. Replies and
 * events arrive on the same socket, so request() and next_event() each drop the kind they are not
 * waiting for; an event that arrives during a request is lost to later calls. The tree functions
 * work on parsed JSON alone and need no connection.
 */
#include "platform/linux/sway_ipc.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace hq {
namespace {

// An array rather than a string literal, so sizeof counts no terminating NUL: 6 bytes of magic and
// two 4-byte integers make a 14-byte header.
constexpr char kMagic[] = {'i', '3', '-', 'i', 'p', 'c'};
constexpr std::size_t kHeaderSize = sizeof(kMagic) + 2 * sizeof(uint32_t);
// A compositor that has not answered by then is taken as gone; the program goes on without it.
constexpr std::chrono::milliseconds kReplyWait{2000};

// Any negative wait becomes poll's -1, which blocks without limit. A hangup or socket error also
// counts as readable, so the read that follows is what reports it.
bool wait_readable(int fd, std::chrono::milliseconds wait) {
  pollfd entry{fd, POLLIN, 0};
  const int timeout = wait.count() < 0 ? -1 : static_cast<int>(wait.count());
  for (;;) {
    const int ready = ::poll(&entry, 1, timeout);
    if (ready < 0 && errno == EINTR) continue;
    return ready > 0;
  }
}

// Reads exactly `size` bytes; false on a closed socket, an error, or when `wait` passes between
// two pieces.
bool read_exactly(int fd, char* data, std::size_t size, std::chrono::milliseconds wait) {
  while (size > 0) {
    if (!wait_readable(fd, wait)) return false;
    const ssize_t got = ::read(fd, data, size);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    data += got;
    size -= static_cast<std::size_t>(got);
  }
  return true;
}

// A string member of `object`, or "" where it is absent, null or of another type.
std::string text_of(const Json& object, const char* key) {
  const auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

std::optional<FocusedApp> sway_window_app(const Json& node) {
  if (!node.is_object()) return std::nullopt;
  const std::string type = text_of(node, "type");
  // Only a window has a shell ("xdg_shell", "xwayland"); a container of several has none.
  if ((type != "con" && type != "floating_con") || text_of(node, "shell").empty())
    return std::nullopt;
  FocusedApp app;
  if (std::string app_id = text_of(node, "app_id"); !app_id.empty()) {
    // The instance goes in before the class, and empty ones are left out, so a window can come
    // back with no names and only a title.
    app.names.push_back(std::move(app_id));
  } else if (const auto x11 = node.find("window_properties");
             x11 != node.end() && x11->is_object()) {
    for (const char* key : {"instance", "class"})
      if (std::string name = text_of(*x11, key); !name.empty())
        app.names.push_back(std::move(name));
  }
  app.title = text_of(node, "name");
  return app;
}

namespace {

// The child of `node` with sway's node id `id`, tiled or floating.
const Json* child_with_id(const Json& node, const Json& id) {
  // Only direct children are searched. A child without an id compares as null, so it cannot match
  // a real id.
  for (const char* children : {"nodes", "floating_nodes"})
    if (const auto it = node.find(children); it != node.end() && it->is_array())
      for (const Json& child : *it)
        if (child.is_object() && child.value("id", Json()) == id) return &child;
  return nullptr;
}

// The window inside `node` that was focused last: sway lists each node's children in their
// focus order, the most recent first.
const Json& last_focused_within(const Json& node) {
  // Follows the head of each focus list downwards and stops at a node with an empty list or an id
  // that matches no child. With nothing to follow, the result is `node` itself; the depth limit
  // bounds the walk.
  const Json* at = &node;
  for (int depth = 0; depth < 64; ++depth) {
    const auto focus = at->find("focus");
    if (focus == at->end() || !focus->is_array() || focus->empty()) break;
    const Json* next = child_with_id(*at, focus->front());
    if (!next) break;
    at = next;
  }
  return *at;
}

// A node without an integer pid belongs to no process, so a container around our own window is not
// taken for ours.
bool belongs_to(const Json& node, int64_t pid) {
  const auto it = node.find("pid");
  return it != node.end() && it->is_number_integer() && it->get<int64_t>() == pid;
}

}  // namespace

std::optional<FocusedApp> sway_focused_app(const Json& tree, int64_t own_pid) {
  struct Visit {
    const Json* node;
    const Json* parent;
  };
  // The stack holds pointers into `tree`, so nothing is copied. Each parent is kept because the
  // search for the window focused earlier starts from the focused node's siblings.
  std::vector<Visit> visits{{&tree, nullptr}};
  while (!visits.empty()) {
    const auto [node, parent] = visits.back();
    visits.pop_back();
    if (!node->is_object()) continue;
    if (const auto focused = node->find("focused");
        focused != node->end() && focused->is_boolean() && focused->get<bool>()) {
      if (!belongs_to(*node, own_pid) || !parent) return sway_window_app(*node);
      // sway gave the pill the focus for a click and hands it straight back: the window the
      // user is working in is the one its workspace focused before.
      if (const auto focus = parent->find("focus"); focus != parent->end() && focus->is_array())
        for (const Json& id : *focus)
          if (const Json* before = child_with_id(*parent, id);
              before && !belongs_to(*before, own_pid))
            return sway_window_app(last_focused_within(*before));
      // Reached when the parent holds nothing but our own windows: no application is reported
      // rather than the pill. With a focus list of 7, 4, 9 where 7 is the pill, the loop above
      // skips 7 and descends into 4.
      return std::nullopt;
    }
    for (const char* children : {"nodes", "floating_nodes"})
      if (const auto it = node->find(children); it != node->end() && it->is_array())
        for (const Json& child : *it) visits.push_back({&child, node});
  }
  return std::nullopt;
}

std::optional<SwayIpc> SwayIpc::connect_from_environment() {
  const char* path = std::getenv("SWAYSOCK");
  if (!path || !*path) return std::nullopt;
  return connect(path);
}

std::optional<SwayIpc> SwayIpc::connect(const std::string& socket_path) {
  sockaddr_un address{};
  // The path must leave room for a terminating NUL, which the zeroed address supplies since memcpy
  // copies none. A longer path is refused, not truncated.
  if (socket_path.size() >= sizeof(address.sun_path)) return std::nullopt;
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, socket_path.data(), socket_path.size());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
    ::close(fd);
    return std::nullopt;
  }
  return SwayIpc(fd, socket_path);
}

// The source is left with -1, so its destructor closes nothing and its requests fail at once.
SwayIpc::SwayIpc(SwayIpc&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}

SwayIpc& SwayIpc::operator=(SwayIpc&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
  }
  return *this;
}

SwayIpc::~SwayIpc() {
  if (fd_ >= 0) ::close(fd_);
}

// Length and type go out in the machine's own byte order, straight after the magic: the payload
// "reload" makes a message of 14 + 6 = 20 bytes. send() may take only part, hence the loop, and
// MSG_NOSIGNAL turns a closed peer into an error instead of a SIGPIPE.
bool SwayIpc::send_message(uint32_t type, std::string_view payload) {
  std::string message(kMagic, sizeof(kMagic));
  const auto length = static_cast<uint32_t>(payload.size());
  message.append(reinterpret_cast<const char*>(&length), sizeof(length));
  message.append(reinterpret_cast<const char*>(&type), sizeof(type));
  message.append(payload);
  std::string_view rest = message;
  while (!rest.empty()) {
    const ssize_t sent = ::send(fd_, rest.data(), rest.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    rest.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

// `wait` covers only the time until a message begins; the rest of it must follow within kReplyWait
// per piece, even when the caller waits forever.
std::optional<SwayIpc::Event> SwayIpc::read_message(std::chrono::milliseconds wait) {
  char header[kHeaderSize];
  if (!wait_readable(fd_, wait) || !read_exactly(fd_, header, sizeof(header), kReplyWait))
    return std::nullopt;
  if (std::memcmp(header, kMagic, sizeof(kMagic)) != 0) return std::nullopt;
  uint32_t length = 0;
  Event event;
  std::memcpy(&length, header + sizeof(kMagic), sizeof(length));
  std::memcpy(&event.type, header + sizeof(kMagic) + sizeof(length), sizeof(event.type));
  std::string body(length, '\0');
  if (!read_exactly(fd_, body.data(), body.size(), kReplyWait)) return std::nullopt;
  // Parsing without exceptions: malformed JSON yields a discarded value, and the event is still
  // returned with its type.
  event.payload = Json::parse(body, nullptr, false);
  return event;
}

Result<Json> SwayIpc::request(Message type, std::string_view payload) {
  if (fd_ < 0 || !send_message(static_cast<uint32_t>(type), payload))
    return Error{"sway's IPC socket is closed"};
  // A reply carries the type of its request, which tells it from events. Each skipped message
  // starts a new kReplyWait.
  for (;;) {
    std::optional<Event> reply = read_message(kReplyWait);
    if (!reply) return Error{"sway did not answer"};
    if (reply->type == static_cast<uint32_t>(type)) return std::move(reply->payload);
  }
}

Status SwayIpc::run(std::string_view commands) {
  Result<Json> reply = request(Message::RunCommand, commands);
  if (!reply) return Error{reply.error()};
  if (!reply.value().is_array()) return Error{"sway gave no answer to the command"};
  // The reply holds one outcome per command; an entry without "success" counts as failed, and an
  // empty array as success.
  for (const Json& outcome : reply.value())
    if (!outcome.value("success", false)) return Error{outcome.value("error", "failed")};
  return {};
}

std::optional<SwayIpc::Event> SwayIpc::next_event(std::chrono::milliseconds wait) {
  if (fd_ < 0) return std::nullopt;
  for (;;) {
    std::optional<Event> message = read_message(wait);
    // The high bit marks an event: 0x80000003 passes, while a reply of type 2 is dropped and the
    // wait begins again.
    if (!message || (message->type & 0x80000000u)) return message;
  }
}

std::optional<Json> SwayIpc::focused_node() {
  Result<Json> tree = request(Message::GetTree, "");
  if (!tree) return std::nullopt;
  std::vector<const Json*> nodes{&tree.value()};
  while (!nodes.empty()) {
    const Json& node = *nodes.back();
    nodes.pop_back();
    // Returned as a copy, since the tree ends with this call. Unlike focused_app(), this accepts a
    // workspace or our own window.
    if (node.value("focused", false)) return node;
    for (const char* children : {"nodes", "floating_nodes"})
      if (auto it = node.find(children); it != node.end() && it->is_array())
        for (const Json& child : *it) nodes.push_back(&child);
  }
  return std::nullopt;
}

std::optional<FocusedApp> SwayIpc::focused_app(int64_t own_pid) {
  Result<Json> tree = request(Message::GetTree, "");
  return tree ? sway_focused_app(tree.value(), own_pid) : std::nullopt;
}

}  // namespace hq
