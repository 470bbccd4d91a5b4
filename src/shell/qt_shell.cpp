#include "shell/qt_shell.h"

#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QCursor>
#include <QDir>
#include <QEvent>
#include <QFileSystemWatcher>
#include <QGuiApplication>
#include <QMenu>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QThread>
#include <QThreadPool>
#include <QTimer>
#include <QWindow>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "base/allocator.h"
#include "platform/conventions.h"
#include "platform/platform.h"
#include "shell/app_icon.h"
#include "shell/window_placement.h"

namespace hq {
namespace {

std::atomic<bool> g_loop_ended{false};

constexpr QSize kPillSize(200, 48);
// A note under or over the capsule: this far from it, at most this high (it scrolls beyond).
constexpr int kPillNoteGap = 8;
constexpr int kPillNoteMaxHeight = 232;
constexpr QPoint kPillHome(600, 24);  // from the top-left of the primary screen
// A drag moves the window many times a second; its place is taken once it has rested this long.
constexpr std::chrono::milliseconds kPillMoveSettle(400);
constexpr QSize kControlSize(480, 640);
constexpr std::chrono::milliseconds kPageTeardown(1500);
// The smallest control window worth placing beside the pill rather than over it.
constexpr QSize kControlMinimum(360, 360);

Rect to_rect(const QRect& r) {
  return {r.x(), r.y(), r.width(), r.height()};
}
QRect to_qrect(const Rect& r) {
  return {r.x, r.y, r.width, r.height};
}
Size to_size(const QSize& s) {
  return {s.width(), s.height()};
}

// The screens' available areas, the primary screen's first.
std::vector<Rect> available_areas() {
  std::vector<Rect> areas;
  QScreen* primary = QGuiApplication::primaryScreen();
  if (primary) areas.push_back(to_rect(primary->availableGeometry()));
  for (QScreen* screen : QGuiApplication::screens())
    if (screen != primary) areas.push_back(to_rect(screen->availableGeometry()));
  return areas;
}

// The control window's screen: the one under the pointer, else the pill's, else the primary.
QScreen* control_window_screen(const QWidget* pill) {
  if (QScreen* screen = QGuiApplication::screenAt(QCursor::pos())) return screen;
  if (pill)
    if (QScreen* screen = QGuiApplication::screenAt(pill->geometry().center())) return screen;
  return QGuiApplication::primaryScreen();
}

// The control window's place on `screen`, kept clear of the pill while the pill shows.
QRect control_window_place(QScreen* screen, const QWidget* pill) {
  if (!screen) return {QPoint(0, 0), kControlSize};
  std::optional<Rect> pill_rect;
  if (pill && pill->isVisible()) pill_rect = to_rect(pill->geometry());
  return to_qrect(place_control_window(to_size(kControlSize), to_size(kControlMinimum),
                                       to_rect(screen->availableGeometry()), pill_rect));
}

QString to_qstring(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

QString to_json_text(const Json& value) {
  return QString::fromStdString(value.dump(-1, ' ', false, Json::error_handler_t::replace));
}

}  // namespace

QtShell::QtShell() {
  QThreadPool::globalInstance()->setMaxThreadCount(4);
  watch_screens();
}

QtShell::~QtShell() = default;

WebWindow* QtShell::find_window(std::string_view label) {
  auto it = windows_.find(to_qstring(label));
  return it == windows_.end() ? nullptr : it->second.data();
}

WebWindow* QtShell::add_window(const WindowSpec& spec) {
  if (find_window(spec.label.toStdString())) return nullptr;  // labels are unique
  auto* window =
      new WebWindow(spec, [this](Bridge* bridge, int id, const QString& name, const QString& args) {
        handle_call(bridge, id, name, args);
      });
  window->setAttribute(Qt::WA_DeleteOnClose);
  const QString label = spec.label;
  connect(window, &QObject::destroyed, this, [this, label] {
    windows_.erase(label);
    // The page's memory comes free over the next moments, as the web engine tears it down; the
    // allocator keeps freed pages unless asked to hand them back.
    QTimer::singleShot(kPageTeardown, this, [] { release_free_memory(); });
  });
  windows_[label] = window;
  // The pill is made no-input before the window manager first sees it.
  if (desktop_windows_ && spec.floating) desktop_windows_->prepare_pill(window->winId());
  window->show();
  window_shown(window);
  return window;
}

void QtShell::window_shown(WebWindow* window) {
  if (!desktop_windows_ || !window) return;
  const QRect g = window->geometry();
  const WindowPlace place{g.x(), g.y(), g.width(), g.height()};
  if (window->label() == QLatin1String("pill")) {
    desktop_windows_->pill_shown(window->winId(), place);
  } else {
    desktop_windows_->control_shown(window->winId(), place);
  }
}

void QtShell::create_pill_window(std::optional<QPoint> saved) {
  QPoint home = kPillHome;
  if (QScreen* primary = QGuiApplication::primaryScreen()) home += primary->geometry().topLeft();
  const Rect place =
      keep_on_screen(to_rect(QRect(saved.value_or(home), kPillSize)), available_areas());
  pill_placed_ = QPoint(place.x, place.y);
  WebWindow* pill = add_window({QStringLiteral("pill"), QString(), kPillSize, pill_placed_, true});
  if (!pill) return;
  pill_move_timer_ = new QTimer(this);
  pill_move_timer_->setSingleShot(true);
  pill_move_timer_->setInterval(kPillMoveSettle);
  connect(pill_move_timer_, &QTimer::timeout, this, &QtShell::pill_move_settled);
  pill->installEventFilter(this);
}

bool QtShell::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::Move && pill_move_timer_) pill_move_timer_->start();
  return QObject::eventFilter(watched, event);
}

// The capsule's corner: the window's, unless it grew upwards to hold a note above the capsule.
QPoint QtShell::pill_capsule(const WebWindow* pill) const {
  const int note_above = pill_note_above_ ? pill->height() - kPillSize.height() : 0;
  return pill->geometry().topLeft() + QPoint(0, note_above);
}

void QtShell::pill_move_settled() {
  WebWindow* pill = find_window("pill");
  if (!pill) return;
  // A note that opens or closes moves the window, but never the capsule.
  const QPoint now = pill_capsule(pill);
  if (now == pill_placed_) return;
  pill_placed_ = now;
  if (pill_moved_) pill_moved_(now);
  // Put down with its note open, the pill may have the note hanging off the screen: the note
  // goes to whichever side of the capsule has room there, and the page is told which.
  if (pill->height() > kPillSize.height()) {
    const bool was_above = pill_note_above_;
    fit_pill(pill, pill->height() - kPillSize.height() - kPillNoteGap);
    if (pill_note_above_ != was_above)
      emit_event("pill-note-side", Json{{"noteAbove", pill_note_above_}});
  }
}

bool QtShell::create_control_window(std::string_view address) {
  // The address is "index.html#<fragment>"; the page always comes from the bundle.
  const auto hash = address.find('#');
  const QString fragment =
      hash == std::string_view::npos ? QString() : to_qstring(address.substr(hash + 1));
  const WebWindow* pill = find_window("pill");
  const QRect place = control_window_place(control_window_screen(pill), pill);
  WebWindow* window =
      add_window({QStringLiteral("settings"), fragment, place.size(), place.topLeft(), false});
  if (!window) return false;
  window->activateWindow();
  window->raise();
  if (desktop_windows_) desktop_windows_->bring_forward(window->winId());
  return true;
}

bool QtShell::has_window(std::string_view label) {
  return find_window(label) != nullptr;
}

void QtShell::focus_window(std::string_view label) {
  if (WebWindow* window = find_window(label)) {
    window->show();
    window->raise();
    window->activateWindow();
    // The pill never takes the keyboard, nor brings the program forward.
    if (desktop_windows_ && window->label() != QLatin1String("pill"))
      desktop_windows_->bring_forward(window->winId());
  }
}

void QtShell::show_window(std::string_view label) {
  WebWindow* window = find_window(label);
  if (!window || window->isVisible()) return;
  window->show();
  window_shown(window);
}

void QtShell::hide_window(std::string_view label) {
  if (WebWindow* window = find_window(label)) window->hide();
}

bool QtShell::is_window_visible(std::string_view label) {
  WebWindow* window = find_window(label);
  return window && window->isVisible();
}

void QtShell::handle_call(Bridge* bridge, int id, const QString& name, const QString& args) {
  QPointer<Bridge> target(bridge);
  // Answers may come from any thread; they reach the page from the main thread, after the
  // events that the command sent.
  auto respond = [this, target, id](bool ok, const Json& value) {
    const QString text = to_json_text(value);
    run_on_main([target, id, ok, text] {
      if (target) emit target->reply(id, ok, text);
    });
  };
  // Only the program's own page talks to the core; the windows never show another, but the
  // bridge does not rely on that alone.
  if (WebWindow* window = find_window(bridge->window_label().toStdString());
      !window || !window->shows_own_page()) {
    respond(false, std::string("the bridge answers only the program's own page"));
    return;
  }
  Json parsed;
  try {
    parsed = Json::parse(args.toStdString());
  } catch (const Json::exception& e) {
    respond(false,
            std::string("invalid args for command `") + name.toStdString() + "`: " + e.what());
    return;
  }
  if (!parsed.is_object()) parsed = Json::object();
  if (std::optional<Json> answer = handle_window_command(bridge, name, parsed)) {
    respond(true, *answer);
    return;
  }
  const std::string command = name.toStdString();
  if (!handler_ || !handler_(command, parsed, respond))
    respond(false, "command " + command + " not found");
}

// The window operations a page needs for its own window, which has no title bar.
std::optional<Json> QtShell::handle_window_command(Bridge* bridge, const QString& name,
                                                   const Json& args) {
  WebWindow* window = find_window(bridge->window_label().toStdString());
  if (name == QLatin1String("window_close")) {
    if (window) window->close();
    return Json(nullptr);
  }
  if (name == QLatin1String("window_start_drag")) {
    if (window && window->windowHandle()) window->windowHandle()->startSystemMove();
    return Json(nullptr);
  }
  if (name == QLatin1String("window_fit_pill")) {
    const Json& height = args.contains("noteHeight") ? args.at("noteHeight") : Json();
    const int note_height =
        height.is_number()
            ? static_cast<int>(std::clamp(height.get<double>(), 0.0, double(kPillNoteMaxHeight)))
            : 0;
    Json answer = Json::object();
    answer["noteAbove"] =
        window && window->label() == QLatin1String("pill") && fit_pill(window, note_height);
    return answer;
  }
  return std::nullopt;
}

// The capsule stays where it is (where the user put it); the window grows downwards to hold the
// note, or upwards where the screen ends below it.
bool QtShell::fit_pill(WebWindow* pill, int note_height) {
  note_height = std::clamp(note_height, 0, kPillNoteMaxHeight);
  const int old_offset = pill_note_above_ ? pill->height() - kPillSize.height() : 0;
  const QPoint capsule = pill->pos() + QPoint(0, old_offset);
  const int height =
      note_height > 0 ? kPillSize.height() + kPillNoteGap + note_height : kPillSize.height();
  QScreen* screen = QGuiApplication::screenAt(capsule + QPoint(kPillSize.width() / 2, 0));
  if (!screen) screen = QGuiApplication::primaryScreen();
  const int bottom = screen ? screen->availableGeometry().bottom() : capsule.y() + height;
  pill_note_above_ = note_height > 0 && capsule.y() + height - 1 > bottom;
  const QPoint top_left = capsule - QPoint(0, pill_note_above_ ? height - kPillSize.height() : 0);
  if (pill->height() == height && pill->pos() == top_left) return pill_note_above_;
  pill->setFixedSize(kPillSize.width(), height);
  pill->move(top_left);
  if (pill->isVisible()) window_shown(pill);
  return pill_note_above_;
}

void QtShell::watch_screens() {
  auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
  if (!app) return;
  auto watch = [this](QScreen* screen) {
    connect(screen, &QScreen::geometryChanged, this, &QtShell::refit_windows_soon);
    connect(screen, &QScreen::availableGeometryChanged, this, &QtShell::refit_windows_soon);
  };
  for (QScreen* screen : QGuiApplication::screens()) watch(screen);
  connect(app, &QGuiApplication::screenAdded, this, [this, watch](QScreen* screen) {
    watch(screen);
    refit_windows_soon();
  });
  connect(app, &QGuiApplication::screenRemoved, this, &QtShell::refit_windows_soon);
  connect(app, &QGuiApplication::primaryScreenChanged, this, &QtShell::refit_windows_soon);
}

// One refit for a burst of changes (a new resolution changes the geometry and the available
// area, a removed screen changes the primary one too), after Qt has moved the windows it had on
// a removed screen.
void QtShell::refit_windows_soon() {
  if (refit_pending_) return;
  refit_pending_ = true;
  QTimer::singleShot(100, this, [this] {
    refit_pending_ = false;
    refit_windows();
  });
}

void QtShell::refit_windows() {
  const std::vector<Rect> areas = available_areas();
  WebWindow* pill = find_window("pill");
  if (pill) {
    const Rect now = to_rect(pill->geometry());
    if (const Rect kept = keep_on_screen(now, areas); !(kept == now)) {
      // The user's place is kept for when the screen comes back; this one is only for now.
      pill->move(kept.x, kept.y);
      pill_placed_ = pill_capsule(pill);
      if (pill->isVisible()) window_shown(pill);
    }
  }
  // The control window keeps a place that is wholly on a screen at its full size; otherwise it
  // is placed afresh, as when it opens.
  if (WebWindow* control = find_window("settings")) {
    const Rect now = to_rect(control->geometry());
    const bool on_screen = std::any_of(areas.begin(), areas.end(),
                                       [&](const Rect& area) { return area.contains(now); });
    if (!on_screen || control->size() != kControlSize) {
      QScreen* screen = QGuiApplication::screenAt(control->geometry().center());
      const QRect place = control_window_place(screen ? screen : control_window_screen(pill), pill);
      control->setFixedSize(place.size());
      control->move(place.topLeft());
      window_shown(control);
    }
  }
}

void QtShell::emit_event(std::string_view name, const Json& payload) {
  const QString event_name = to_qstring(name);
  const QString text = to_json_text(payload);
  run_on_main([this, event_name, text] {
    for (auto& [label, window] : windows_)
      if (window) emit window->bridge()->event(event_name, text);
  });
}

void QtShell::run_on_main(std::function<void()> task) {
  if (g_loop_ended) return;
  QMetaObject::invokeMethod(this, std::move(task), Qt::QueuedConnection);
}

void QtShell::run_on_main_and_wait(std::function<void()> task) {
  if (QThread::currentThread() == thread()) {
    task();
    return;
  }
  if (g_loop_ended) return;
  QMetaObject::invokeMethod(this, std::move(task), Qt::BlockingQueuedConnection);
}

void QtShell::spawn_async(std::function<void()> task) {
  QThreadPool::globalInstance()->start(std::move(task));
}

std::optional<std::filesystem::path> QtShell::resource_dir() {
  const QDir program_dir(QCoreApplication::applicationDirPath());
  if (!program_dir.exists()) return std::nullopt;
  if (const std::string_view bundled = host_conventions().bundle_resources; !bundled.empty()) {
    const QString resources = program_dir.absoluteFilePath(
        QString::fromUtf8(bundled.data(), static_cast<qsizetype>(bundled.size())));
    return QDir::cleanPath(resources).toStdString();
  }
  // Installed: <prefix>/bin/hushquill with resources in <prefix>/share/hushquill.
  // Built: resources sit beside the program.
  const QString shared = program_dir.absoluteFilePath(QStringLiteral("../share/hushquill"));
  if (QDir(shared).exists()) return QDir::cleanPath(shared).toStdString();
  return program_dir.absolutePath().toStdString();
}

void QtShell::watch_folder(const std::filesystem::path& dir, std::function<void()> on_change) {
  // A copy of a large file, or a download's rename, comes as several notices within moments.
  constexpr int kSettleMs = 250;
  if (!folder_watcher_) {
    folder_watcher_ = new QFileSystemWatcher(this);
    QObject::connect(
        folder_watcher_, &QFileSystemWatcher::directoryChanged, this,
        [this](const QString& changed) {
          if (folder_change_pending_[changed]) return;
          folder_change_pending_[changed] = true;
          QTimer::singleShot(kSettleMs, this, [this, changed] {
            folder_change_pending_[changed] = false;
            // A folder removed and made again is a new one to the watcher.
            if (!folder_watcher_->directories().contains(changed) && QDir(changed).exists())
              folder_watcher_->addPath(changed);
            if (const auto found = folder_callbacks_.find(changed);
                found != folder_callbacks_.end() && found->second)
              found->second();
          });
        });
  }
  const QString path = QString::fromStdString(dir.string());
  folder_callbacks_[path] = std::move(on_change);
  if (!folder_watcher_->addPath(path))
    std::fprintf(stderr, "hushquill: cannot watch %s for changes\n",
                 path.toLocal8Bit().constData());
}

void QtShell::quit(int code) {
  // Quit ends the program promptly whatever still runs (a download, a transcription, an audio
  // server that stopped answering): if the orderly end has not finished in time, end it here.
  // Nothing is lost: every file is written whole when it changes.
  std::thread([code] {
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    std::fflush(nullptr);
    std::_Exit(code);
  }).detach();
  QCoreApplication::exit(code);
}

int QtShell::run() {
  const int code = QApplication::exec();
  g_loop_ended = true;
  return code;
}

void QtShell::close_all_windows() {
  for (auto& [label, window] : std::map(windows_)) delete window.data();
  windows_.clear();
  delete tray_;
  tray_ = nullptr;
}

Status QtShell::build_tray(const std::vector<TrayItem>& items,
                           std::function<void(const std::string&)> on_select,
                           std::function<void(TrayClick)> on_click) {
  tray_select_ = std::move(on_select);
  tray_menu_ = std::make_unique<QMenu>();
  if (Status filled = fill_tray_menu(items); !filled) return filled;
  tray_ = new QSystemTrayIcon(tray_icon(TrayLook::Idle), this);
  tray_->setToolTip(QStringLiteral("Hushquill"));
  tray_->setContextMenu(tray_menu_.get());
  // The menu stays on the context click.
  connect(tray_, &QSystemTrayIcon::activated, this,
          [on_click](QSystemTrayIcon::ActivationReason reason) {
            if (reason == QSystemTrayIcon::Trigger) on_click(TrayClick::Primary);
            if (reason == QSystemTrayIcon::MiddleClick) on_click(TrayClick::Middle);
          });
  tray_->show();
  if (!QSystemTrayIcon::isSystemTrayAvailable())
    std::fprintf(stderr,
                 "Hushquill: no system tray on this desktop; running without a tray icon.\n");
  return {};
}

Status QtShell::fill_tray_menu(const std::vector<TrayItem>& items) {
  // Submenus are children of the menu that clear() leaves alone; they go once it is done with
  // them (one may be open right now).
  const QList<QMenu*> submenus = tray_menu_->findChildren<QMenu*>(Qt::FindDirectChildrenOnly);
  tray_menu_->clear();
  for (QMenu* submenu : submenus) submenu->deleteLater();
  tray_items_ = items;
  return add_tray_items(tray_menu_.get(), items);
}

namespace {

// A label as the menu shows it: a mode's name may hold "&", which Qt takes for a mnemonic, or a
// tab, which it takes for the start of a shortcut's text.
QString menu_text(const std::string& label) {
  return QString::fromStdString(label).replace('&', QStringLiteral("&&")).replace('\t', ' ');
}

}  // namespace

Status QtShell::add_tray_items(QMenu* menu, const std::vector<TrayItem>& items) {
  for (const TrayItem& item : items) {
    if (item.id.empty()) {
      menu->addSeparator();
      continue;
    }
    if (!item.submenu.empty()) {
      auto* submenu = new QMenu(menu_text(item.label), tray_menu_.get());
      menu->addMenu(submenu)->setEnabled(item.enabled);
      if (Status added = add_tray_items(submenu, item.submenu); !added) return added;
      continue;
    }
    QAction* action = menu->addAction(menu_text(item.label));
    if (!action) return Error{"Failed to create tray menu item '" + item.id + "'"};
    action->setEnabled(item.enabled);
    if (item.checked) {
      action->setCheckable(true);
      action->setChecked(*item.checked);
    }
    // The handler may change the menu itself: it runs after the menu has finished with the action.
    connect(
        action, &QAction::triggered, this, [this, id = item.id] { tray_select_(id); },
        Qt::QueuedConnection);
  }
  return {};
}

void QtShell::update_tray(const std::vector<TrayItem>& items, TrayLook look) {
  if (!tray_ || !tray_menu_) return;
  // The same entries again leave an open menu as it is.
  if (items != tray_items_) (void)fill_tray_menu(items);
  if (look != tray_look_) {
    tray_look_ = look;
    tray_->setIcon(tray_icon(look));
    tray_->setToolTip(look == TrayLook::Recording      ? QStringLiteral("Hushquill: recording")
                      : look == TrayLook::Transcribing ? QStringLiteral("Hushquill: transcribing")
                                                       : QStringLiteral("Hushquill"));
  }
}

}  // namespace hq
