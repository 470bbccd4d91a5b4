#include "platform/linux/linux_desktop_windows.h"

// Qt before any X11 header: Xlib's macros (Bool, Status) break Qt's headers.
#include <QGuiApplication>

#include <unistd.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "base/utf8.h"
#include "platform/linux/sway_ipc.h"

namespace hq {
namespace {

// How long a window that was just shown may take to reach sway; a guard, never met in practice.
constexpr std::chrono::seconds kMapWait{10};

xcb_atom_t intern(xcb_connection_t* connection, const char* name) {
  xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
      connection, xcb_intern_atom(connection, 0, static_cast<uint16_t>(std::strlen(name)), name),
      nullptr);
  if (!reply) return XCB_ATOM_NONE;
  const xcb_atom_t atom = reply->atom;
  std::free(reply);
  return atom;
}

// Qt offers WM_TAKE_FOCUS on every window, which makes even a window whose WM_HINTS say
// input=False "globally active": window managers (and sway for XWayland) then hand it the
// keyboard on a click. Without it the window takes no input at all. Done on Qt's own connection,
// after Qt's writes and before its map request.
void drop_take_focus(xcb_connection_t* connection, xcb_window_t window) {
  const xcb_atom_t protocols = intern(connection, "WM_PROTOCOLS");
  const xcb_atom_t take_focus = intern(connection, "WM_TAKE_FOCUS");
  if (protocols == XCB_ATOM_NONE || take_focus == XCB_ATOM_NONE) return;
  xcb_get_property_reply_t* reply = xcb_get_property_reply(
      connection, xcb_get_property(connection, 0, window, protocols, XCB_ATOM_ATOM, 0, 64),
      nullptr);
  if (!reply) return;
  std::vector<xcb_atom_t> kept;
  const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply));
  const int count = xcb_get_property_value_length(reply) / static_cast<int>(sizeof(xcb_atom_t));
  for (int i = 0; i < count; ++i)
    if (atoms[i] != take_focus) kept.push_back(atoms[i]);
  const bool offered = static_cast<int>(kept.size()) != count;
  std::free(reply);
  if (!offered) return;
  xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, protocols, XCB_ATOM_ATOM, 32,
                      static_cast<uint32_t>(kept.size()), kept.data());
  xcb_flush(connection);
}

std::string criteria(uint64_t window) {
  return "[id=" + std::to_string(window) + "] ";
}

std::string position(const WindowPlace& place) {
  return "move absolute position " + std::to_string(place.x) + " " + std::to_string(place.y);
}

// Runs `commands` on X11 window `window` as soon as sway has mapped it (a window just shown
// reaches sway a moment later), on a thread of its own so that the caller goes on.
void run_when_mapped(std::string socket, uint64_t window, std::string commands) {
  std::thread([socket = std::move(socket), window, commands = criteria(window) + commands] {
    std::optional<SwayIpc> events = SwayIpc::connect(socket);
    std::optional<SwayIpc> control = SwayIpc::connect(socket);
    if (!events || !control || !events->request(SwayIpc::Message::Subscribe, R"(["window"])"))
      return;
    if (control->run(commands)) return;
    const auto deadline = std::chrono::steady_clock::now() + kMapWait;
    while (std::chrono::steady_clock::now() < deadline) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      std::optional<SwayIpc::Event> event = events->next_event(left);
      if (!event) return;
      const Json& container = event->payload.value("container", Json::object());
      if (event->type == SwayIpc::kWindowEvent && container.value("window", Json()) == window &&
          control->run(commands))
        return;
    }
  }).detach();
}

// The X11 window sway's keyboard focus is on: 0 for a Wayland window or none.
std::optional<uint64_t> sway_focused_x11_window() {
  std::optional<SwayIpc> sway = SwayIpc::connect_from_environment();
  if (!sway) return std::nullopt;
  std::optional<Json> node = sway->focused_node();
  if (!node) return 0;
  const Json window = node->value("window", Json());
  return window.is_number_unsigned() ? window.get<uint64_t>() : 0;
}

// sway hands the keyboard to any window clicked, even one that takes no input: whenever the
// pill gets it, it goes straight back to the window that had it before. Runs as long as sway.
void give_focus_back_from(std::string socket, uint64_t pill) {
  std::thread([socket = std::move(socket), pill] {
    std::optional<SwayIpc> events = SwayIpc::connect(socket);
    std::optional<SwayIpc> control = SwayIpc::connect(socket);
    if (!events || !control || !events->request(SwayIpc::Message::Subscribe, R"(["window"])"))
      return;
    std::optional<int64_t> previous;
    if (std::optional<Json> focused = control->focused_node(); focused && focused->contains("id"))
      previous = focused->value("id", int64_t{0});
    while (std::optional<SwayIpc::Event> event = events->next_event(SwayIpc::kForever)) {
      if (event->type != SwayIpc::kWindowEvent || event->payload.value("change", "") != "focus")
        continue;
      const Json container = event->payload.value("container", Json::object());
      if (container.value("window", Json()) != pill) {
        previous = container.value("id", int64_t{0});
      } else if (previous) {
        (void)control->run("[con_id=" + std::to_string(*previous) + "] focus");
      }
    }
  }).detach();
}

// The parent of `window`, or none when that is the root (or the server does not answer): a walk
// up from an inner window ends at the top-level one.
xcb_window_t parent_below_root(xcb_connection_t* connection, xcb_window_t window) {
  xcb_query_tree_reply_t* tree =
      xcb_query_tree_reply(connection, xcb_query_tree(connection, window), nullptr);
  if (!tree) return XCB_WINDOW_NONE;
  const xcb_window_t parent =
      tree->parent == tree->root ? xcb_window_t{XCB_WINDOW_NONE} : tree->parent;
  std::free(tree);
  return parent;
}

// The top-level window of this process that holds `window` (its client window carries our
// _NET_WM_PID), or 0.
xcb_window_t own_top_level(xcb_connection_t* connection, xcb_window_t window) {
  const xcb_atom_t pid_atom = intern(connection, "_NET_WM_PID");
  for (int depth = 0; window != XCB_WINDOW_NONE && depth < 32; ++depth) {
    xcb_get_property_reply_t* pid = xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, window, pid_atom, XCB_ATOM_CARDINAL, 0, 1),
        nullptr);
    if (pid) {
      const bool has = xcb_get_property_value_length(pid) == 4;
      const bool ours =
          has && *static_cast<const uint32_t*>(xcb_get_property_value(pid)) == uint32_t(getpid());
      std::free(pid);
      if (has) return ours ? window : xcb_window_t{XCB_WINDOW_NONE};
    }
    window = parent_below_root(connection, window);
  }
  return XCB_WINDOW_NONE;
}

// WM_HINTS with the input flag set to false.
bool takes_no_input(xcb_connection_t* connection, xcb_window_t window) {
  constexpr uint32_t kInputHint = 1;
  xcb_get_property_reply_t* hints = xcb_get_property_reply(
      connection,
      xcb_get_property(connection, 0, window, XCB_ATOM_WM_HINTS, XCB_ATOM_WM_HINTS, 0, 2), nullptr);
  if (!hints) return false;
  const auto* words = static_cast<const uint32_t*>(xcb_get_property_value(hints));
  const bool no_input =
      xcb_get_property_value_length(hints) >= 8 && (words[0] & kInputHint) && words[1] == 0;
  std::free(hints);
  return no_input;
}

// `query`'s answer on a connection of its own to the X server, opened and closed around it;
// `none` when there is no X server to connect to.
template <typename T, typename Query>
T on_own_x11_connection(T none, Query query) {
  xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
  T answer = xcb_connection_has_error(connection) ? std::move(none) : query(connection);
  xcb_disconnect(connection);
  return answer;
}

// The window with the keyboard focus on `connection` (see x11_focused_window).
std::optional<uint64_t> focused_window_on(xcb_connection_t* connection,
                                          FocusFollowsPointer pointer) {
  std::optional<uint64_t> window;
  xcb_window_t focus = XCB_WINDOW_NONE;
  if (xcb_get_input_focus_reply_t* reply =
          xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr)) {
    focus = reply->focus;
    std::free(reply);
  }
  constexpr xcb_window_t kPointerRoot = 1;
  if (focus == kPointerRoot && pointer == FocusFollowsPointer::Yes) {
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    if (xcb_query_pointer_reply_t* reply = xcb_query_pointer_reply(
            connection, xcb_query_pointer(connection, screen->root), nullptr)) {
      if (reply->child != XCB_WINDOW_NONE) window = reply->child;
      std::free(reply);
    }
  } else if (focus != XCB_WINDOW_NONE && focus != kPointerRoot) {
    window = focus;
  }
  return window;
}

// A property's bytes; empty when the window has none.
std::string property_bytes(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t property,
                           xcb_atom_t type) {
  if (property == XCB_ATOM_NONE) return {};
  // Titles and class names are short; a window that sets megabytes is read only this far.
  constexpr uint32_t kMaxWords = 1024;
  xcb_get_property_reply_t* reply = xcb_get_property_reply(
      connection, xcb_get_property(connection, 0, window, property, type, 0, kMaxWords), nullptr);
  if (!reply) return {};
  std::string bytes;
  if (reply->type != XCB_ATOM_NONE && reply->format == 8)
    bytes.assign(static_cast<const char*>(xcb_get_property_value(reply)),
                 static_cast<std::size_t>(xcb_get_property_value_length(reply)));
  std::free(reply);
  return bytes;
}

bool has_wm_class(xcb_connection_t* connection, xcb_window_t window) {
  return !property_bytes(connection, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING).empty();
}

// The client window of the application that holds `window`: the input focus may be on one of its
// inner windows (walked up to the window with WM_CLASS), and the window under the pointer is a
// window manager's frame around it (looked for among its children).
xcb_window_t client_window(xcb_connection_t* connection, xcb_window_t window) {
  const xcb_window_t start = window;
  for (int depth = 0; window != XCB_WINDOW_NONE && depth < 32; ++depth) {
    if (has_wm_class(connection, window)) return window;
    window = parent_below_root(connection, window);
  }
  std::vector<xcb_window_t> level = {start};
  for (int depth = 0; depth < 3 && !level.empty(); ++depth) {
    std::vector<xcb_window_t> next;
    for (const xcb_window_t parent : level) {
      xcb_query_tree_reply_t* tree =
          xcb_query_tree_reply(connection, xcb_query_tree(connection, parent), nullptr);
      if (!tree) continue;
      const xcb_window_t* children = xcb_query_tree_children(tree);
      next.insert(next.end(), children, children + xcb_query_tree_children_length(tree));
      std::free(tree);
    }
    for (const xcb_window_t child : next)
      if (has_wm_class(connection, child)) return child;
    level = std::move(next);
  }
  return XCB_WINDOW_NONE;
}

// WM_CLASS holds the instance and the class, each ended by a NUL.
std::vector<std::string> wm_class_names(xcb_connection_t* connection, xcb_window_t window) {
  const std::string bytes = property_bytes(connection, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING);
  std::vector<std::string> names;
  for (std::size_t start = 0; start < bytes.size() && names.size() < 2;) {
    std::size_t end = bytes.find('\0', start);
    if (end == std::string::npos) end = bytes.size();
    if (end > start) names.push_back(utf8_lossy(bytes.substr(start, end - start)));
    start = end + 1;
  }
  return names;
}

std::string latin1_to_utf8(std::string_view text) {
  std::string utf8;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x80) {
      utf8 += c;
    } else {
      utf8 += static_cast<char>(0xC0 | (byte >> 6));
      utf8 += static_cast<char>(0x80 | (byte & 0x3F));
    }
  }
  return utf8;
}

// _NET_WM_NAME (UTF-8), else WM_NAME (Latin-1 as the ICCCM has it; another encoding read as far
// as it is UTF-8).
std::string window_title(xcb_connection_t* connection, xcb_window_t window) {
  const std::string net_name = property_bytes(
      connection, window, intern(connection, "_NET_WM_NAME"), intern(connection, "UTF8_STRING"));
  if (!net_name.empty()) return utf8_lossy(net_name);
  xcb_get_property_reply_t* reply = xcb_get_property_reply(
      connection,
      xcb_get_property(connection, 0, window, XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY, 0, 1024),
      nullptr);
  if (!reply) return {};
  std::string title;
  if (reply->format == 8) {
    const std::string_view bytes(static_cast<const char*>(xcb_get_property_value(reply)),
                                 static_cast<std::size_t>(xcb_get_property_value_length(reply)));
    title = reply->type == XCB_ATOM_STRING ? latin1_to_utf8(bytes) : utf8_lossy(bytes);
  }
  std::free(reply);
  return title;
}

class LinuxDesktopWindows : public DesktopWindows {
 public:
  LinuxDesktopWindows() {
    if (auto* x11 =
            qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr)
      connection_ = x11->connection();
    if (std::optional<SwayIpc> sway = SwayIpc::connect_from_environment())
      sway_socket_ = sway->socket_path();
  }

  void prepare_pill(uint64_t native_id) override {
    if (connection_) drop_take_focus(connection_, static_cast<xcb_window_t>(native_id));
    // sway focuses every window it maps unless told not to; the rule waits for the window.
    if (std::optional<SwayIpc> sway = sway_connection()) {
      (void)sway->run("no_focus " + criteria(native_id));
      give_focus_back_from(sway_socket_, native_id);
    }
  }

  void pill_shown(uint64_t native_id, const WindowPlace& place) override {
    if (sway_socket_.empty()) return;
    // Floating windows stay above tiled ones; sticky keeps it on whichever workspace is shown.
    run_when_mapped(sway_socket_, native_id,
                    "floating enable, sticky enable, border none, " + position(place));
  }

  void control_shown(uint64_t native_id, const WindowPlace& place) override {
    if (sway_socket_.empty()) return;
    run_when_mapped(sway_socket_, native_id, "floating enable, " + position(place));
  }

 private:
  std::optional<SwayIpc> sway_connection() const {
    return sway_socket_.empty() ? std::nullopt : SwayIpc::connect(sway_socket_);
  }

  xcb_connection_t* connection_ = nullptr;
  std::string sway_socket_;
};

}  // namespace

std::unique_ptr<DesktopWindows> make_linux_desktop_windows() {
  return std::make_unique<LinuxDesktopWindows>();
}

bool sway_ipc_available() {
  std::optional<SwayIpc> sway = SwayIpc::connect_from_environment();
  return sway && sway->request(SwayIpc::Message::GetVersion, "").ok();
}

bool keyboard_focus_on_own_pill() {
  std::optional<uint64_t> sway_focus = sway_focused_x11_window();
  if (sway_focus && *sway_focus == 0) return false;
  return on_own_x11_connection(false, [&](xcb_connection_t* connection) {
    xcb_window_t focus = XCB_WINDOW_NONE;
    if (sway_focus) {
      focus = static_cast<xcb_window_t>(*sway_focus);
    } else if (xcb_get_input_focus_reply_t* reply = xcb_get_input_focus_reply(
                   connection, xcb_get_input_focus(connection), nullptr)) {
      focus = reply->focus;
      std::free(reply);
    }
    constexpr xcb_window_t kPointerRoot = 1;
    if (focus == XCB_WINDOW_NONE || focus == kPointerRoot) return false;
    const xcb_window_t own = own_top_level(connection, focus);
    return own != XCB_WINDOW_NONE && takes_no_input(connection, own);
  });
}

std::optional<uint64_t> x11_focused_window(FocusFollowsPointer pointer) {
  return on_own_x11_connection(std::optional<uint64_t>(), [&](xcb_connection_t* connection) {
    return focused_window_on(connection, pointer);
  });
}

std::optional<FocusedApp> x11_focused_app(FocusFollowsPointer pointer) {
  return on_own_x11_connection(std::optional<FocusedApp>(), [&](xcb_connection_t* connection) {
    std::optional<FocusedApp> app;
    if (const std::optional<uint64_t> focus = focused_window_on(connection, pointer))
      if (const xcb_window_t client = client_window(connection, static_cast<xcb_window_t>(*focus));
          client != XCB_WINDOW_NONE)
        app = FocusedApp{wm_class_names(connection, client), window_title(connection, client)};
    return app;
  });
}

std::optional<uint64_t> sway_focused_window() {
  std::optional<SwayIpc> sway = SwayIpc::connect_from_environment();
  if (!sway) return std::nullopt;
  std::optional<Json> node = sway->focused_node();
  if (!node) return std::nullopt;
  // A focused workspace is no window: the keys go nowhere.
  const std::string type = node->value("type", "");
  if (type != "con" && type != "floating_con") return std::nullopt;
  const Json id = node->value("id", Json());
  return id.is_number_unsigned() ? std::optional<uint64_t>(id.get<uint64_t>()) : std::nullopt;
}

}  // namespace hq
