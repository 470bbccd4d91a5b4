#pragma once
// The desktop shell on Qt: windows with the page, the command bridge, event broadcast, the tray,
// the async pool and the main-thread hand-over.

#include <QObject>
#include <QPoint>
#include <QPointer>
#include <map>
#include <memory>
#include <optional>

#include "main/shell.h"
#include "shell/web_window.h"

class QFileSystemWatcher;
class QSystemTrayIcon;
class QMenu;
class QTimer;

namespace hq {

class DesktopWindows;

class QtShell : public QObject, public Shell {
 public:
  // Answers a command: a result, or an error text.
  using Respond = std::function<void(bool ok, const Json& value)>;
  // Returns false when the command name is unknown.
  using CommandHandler = std::function<bool(const std::string& name, const Json& args, Respond)>;

  QtShell();
  ~QtShell() override;

  void set_command_handler(CommandHandler handler) { handler_ = std::move(handler); }
  // What the desktop is told about the windows beyond Qt's hints; set before the pill is made.
  void set_desktop_windows(DesktopWindows* windows) { desktop_windows_ = windows; }
  // Creates the pill window at `saved` (where the user last put it) or at its first place, kept
  // on the screens either way; the page chooses its view from the fragment.
  void create_pill_window(std::optional<QPoint> saved = std::nullopt);
  // Hears where the user put the pill, once a move has come to rest; not the program's own
  // moves (its first place, bringing it back onto a screen). Main thread.
  void set_pill_moved_handler(std::function<void(QPoint)> handler) {
    pill_moved_ = std::move(handler);
  }
  // Runs the event loop; returns the exit code given to quit().
  int run();
  // Deletes the windows (their pages must go before the application does).
  void close_all_windows();

  void emit_event(std::string_view name, const Json& payload) override;
  void run_on_main(std::function<void()> task) override;
  void run_on_main_and_wait(std::function<void()> task) override;
  void spawn_async(std::function<void()> task) override;
  std::optional<std::filesystem::path> resource_dir() override;
  void watch_folder(const std::filesystem::path& dir, std::function<void()> on_change) override;
  void quit(int code) override;
  bool has_window(std::string_view label) override;
  void focus_window(std::string_view label) override;
  void show_window(std::string_view label) override;
  void hide_window(std::string_view label) override;
  bool is_window_visible(std::string_view label) override;
  bool create_control_window(std::string_view address) override;
  Status build_tray(const std::vector<TrayItem>& items,
                    std::function<void(const std::string&)> on_select,
                    std::function<void(TrayClick)> on_click) override;
  void update_tray(const std::vector<TrayItem>& items, TrayLook look) override;

 private:
  WebWindow* find_window(std::string_view label);
  WebWindow* add_window(const WindowSpec& spec);
  void handle_call(Bridge* bridge, int id, const QString& name, const QString& args);
  // The page's operations on its own window; none when `name` is not one of them.
  std::optional<Json> handle_window_command(Bridge* bridge, const QString& name, const Json& args);
  // Sizes the pill's window for a note `note_height` high (0: none); returns whether the note
  // goes over the capsule.
  bool fit_pill(WebWindow* pill, int note_height);
  // Brings the windows back onto the screens after screens come, go or change their size.
  void watch_screens();
  void refit_windows_soon();
  void refit_windows();
  // Tells the desktop where a window now shows.
  void window_shown(WebWindow* window);
  Status fill_tray_menu(const std::vector<TrayItem>& items);
  Status add_tray_items(QMenu* menu, const std::vector<TrayItem>& items);
  bool eventFilter(QObject* watched, QEvent* event) override;
  void pill_move_settled();
  QPoint pill_capsule(const WebWindow* pill) const;

  CommandHandler handler_;
  DesktopWindows* desktop_windows_ = nullptr;
  std::map<QString, QPointer<WebWindow>> windows_;
  QSystemTrayIcon* tray_ = nullptr;
  std::unique_ptr<QMenu> tray_menu_;
  std::vector<TrayItem> tray_items_;  // what the menu shows
  std::function<void(const std::string&)> tray_select_;
  TrayLook tray_look_ = TrayLook::Idle;
  bool refit_pending_ = false;
  bool pill_note_above_ = false;
  // Folders watched for the core, each with its callback; one watcher serves them all.
  QFileSystemWatcher* folder_watcher_ = nullptr;
  std::map<QString, std::function<void()>> folder_callbacks_;
  std::map<QString, bool> folder_change_pending_;
  std::function<void(QPoint)> pill_moved_;
  // Where the program itself last put the pill's capsule, and the wait for a drag to come to rest.
  QPoint pill_placed_;
  QTimer* pill_move_timer_ = nullptr;
};

}  // namespace hq
