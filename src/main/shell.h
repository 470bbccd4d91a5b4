#pragma once
// What the core asks of the desktop shell. The Qt shell (src/shell) implements it; unit tests use
// a recording fake (tests/support/fake_shell.h).

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"

namespace hq {

// One tray menu entry; an empty id is a separator.
struct TrayItem {
  std::string id;
  std::string label;
  bool enabled = true;
  // Set for an entry that shows a check mark: whether it is checked.
  std::optional<bool> checked = std::nullopt;
  // Entries of a submenu that this entry opens; it is chosen itself only when it has none.
  std::vector<TrayItem> submenu = {};
  bool operator==(const TrayItem&) const = default;
};

// How the tray icon looks: the application's icon, marked while the microphone records and while
// a recording is transcribed.
enum class TrayLook { Idle, Recording, Transcribing };

// A click on the tray icon itself (the menu has its own button).
enum class TrayClick { Primary, Middle };

class Shell {
 public:
  virtual ~Shell() = default;

  // Sends a named event to every open window. Any thread; failures are dropped.
  virtual void emit_event(std::string_view name, const Json& payload) = 0;
  // Queues `task` on the main thread and returns at once. Any thread.
  virtual void run_on_main(std::function<void()> task) = 0;
  // Runs `task` on the main thread and waits for it (directly when already there).
  virtual void run_on_main_and_wait(std::function<void()> task) = 0;
  // Runs `task` on the async pool.
  virtual void spawn_async(std::function<void()> task) = 0;
  // The folder where a `models` folder may ship with the program; none when unknown.
  virtual std::optional<std::filesystem::path> resource_dir() = 0;
  // Calls `on_change` on the main thread, soon after files come, go or are renamed in `dir`
  // (a burst of changes is reported once). Main thread; a shell that cannot watch does nothing.
  virtual void watch_folder(const std::filesystem::path& dir, std::function<void()> on_change) {
    (void)dir;
    (void)on_change;
  }
  // Ends the event loop; the program exits with `code`.
  virtual void quit(int code) = 0;

  // Window operations, main thread only. Labels: "pill", "settings".
  virtual bool has_window(std::string_view label) = 0;
  virtual void focus_window(std::string_view label) = 0;
  virtual void show_window(std::string_view label) = 0;
  virtual void hide_window(std::string_view label) = 0;
  virtual bool is_window_visible(std::string_view label) = 0;
  // Creates the control window ("settings") showing the page at `address` ("index.html#...").
  virtual bool create_control_window(std::string_view address) = 0;
  // Builds the tray icon with these menu entries; `on_select` gets the chosen id and `on_click`
  // the clicks on the icon (main thread). A desktop without a tray is not an error: the icon
  // appears if a tray shows up later.
  virtual Status build_tray(const std::vector<TrayItem>& items,
                            std::function<void(const std::string&)> on_select,
                            std::function<void(TrayClick)> on_click) = 0;
  // Replaces the menu's entries (same handlers) and the icon's look. Main thread; nothing before
  // build_tray.
  virtual void update_tray(const std::vector<TrayItem>& items, TrayLook look) = 0;
};

}  // namespace hq
