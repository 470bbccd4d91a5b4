#include "shell/qt_clipboard.h"

#include <QAbstractNativeEventFilter>
#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QPointer>
#include <QTimer>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>

#if QT_CONFIG(xcb)
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#endif

namespace hq {
namespace {

using Clock = std::chrono::steady_clock;

// Long after any target has inserted a paste it read.
constexpr std::chrono::seconds kRenewOwnerAfter{10};

#if QT_CONFIG(xcb)
// Sees other X clients read what this program holds on the clipboard or the primary selection:
// their requests for its data reach Qt's connection as SelectionRequest events. Lives on the main
// thread; wait() is for any thread.
class SelectionReads : public QObject, public QAbstractNativeEventFilter {
 public:
  // Null unless the application runs on X11 (or XWayland).
  static SelectionReads* create() {
    if (QGuiApplication::platformName() != QLatin1String("xcb")) return nullptr;
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!x11 || !x11->connection()) return nullptr;
    return new SelectionReads(x11->connection());
  }

  ~SelectionReads() override {
    if (QCoreApplication* app = QCoreApplication::instance()) app->removeNativeEventFilter(this);
  }

  bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
    if (type != "xcb_generic_event_t") return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    if ((event->response_type & 0x7F) != XCB_SELECTION_REQUEST) return false;
    const auto* request = static_cast<const xcb_selection_request_event_t*>(message);
    if (request->selection != clipboard_ && request->selection != XCB_ATOM_PRIMARY) return false;
    // The list of formats and the ownership time are asked by anyone who looks; only a request
    // for the data itself is a paste.
    if (request->target == targets_ || request->target == timestamp_) return false;
    // Qt answers the request right after this filter. The read counts once that answer has
    // reached the server: keys typed afterwards then queue behind it in the target.
    QMetaObject::invokeMethod(
        this, [this] { answered(); }, Qt::QueuedConnection);
    return false;
  }

  ReadSeen wait(Clock::time_point since, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    const bool seen = read_.wait_until(lock, Clock::now() + limit,
                                       [&] { return last_read_ && *last_read_ >= since; });
    return seen ? ReadSeen::Yes : ReadSeen::No;
  }

 private:
  // The application owns it: it goes when the application does.
  explicit SelectionReads(xcb_connection_t* connection)
      : QObject(QCoreApplication::instance()), connection_(connection) {
    clipboard_ = intern("CLIPBOARD");
    targets_ = intern("TARGETS");
    timestamp_ = intern("TIMESTAMP");
    QCoreApplication::instance()->installNativeEventFilter(this);
  }

  xcb_atom_t intern(const char* name) {
    const xcb_intern_atom_cookie_t cookie =
        xcb_intern_atom(connection_, 0, static_cast<uint16_t>(std::strlen(name)), name);
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(connection_, cookie, nullptr);
    const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    std::free(reply);
    return atom;
  }

  void answered() {
    xcb_flush(connection_);
    std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
    {
      std::lock_guard lock(mutex_);
      last_read_ = Clock::now();
    }
    read_.notify_all();
  }

  xcb_connection_t* connection_;
  xcb_atom_t clipboard_ = XCB_ATOM_NONE;
  xcb_atom_t targets_ = XCB_ATOM_NONE;
  xcb_atom_t timestamp_ = XCB_ATOM_NONE;
  std::mutex mutex_;
  std::condition_variable read_;
  std::optional<Clock::time_point> last_read_;
};
#else
class SelectionReads : public QObject {
 public:
  static SelectionReads* create() { return nullptr; }
  ReadSeen wait(Clock::time_point, std::chrono::milliseconds) { return ReadSeen::Unknown; }
};
#endif

std::optional<std::string> text_of(QClipboard::Mode mode) {
  QClipboard* clipboard = QGuiApplication::clipboard();
  const QMimeData* data = clipboard ? clipboard->mimeData(mode) : nullptr;
  if (data && data->hasText()) return data->text().toStdString();
  return std::nullopt;
}

class QtClipboard : public ClipboardAccess {
 public:
  explicit QtClipboard(Shell& shell) : shell_(shell) {}

  Status open() override {
    // Without a GUI application there is no main thread to hand the work to.
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
      return Error{"no graphical session is running"};
    bool available = false;
    shell_.run_on_main_and_wait([&] {
      available = QGuiApplication::clipboard() != nullptr;
      if (available && !watching_) {
        watching_ = true;
        reads_ = SelectionReads::create();
      }
    });
    if (!available) return Error{"the system clipboard is unavailable"};
    return {};
  }

  Result<std::string> read_text() override {
    std::optional<std::string> text;
    shell_.run_on_main_and_wait([&] { text = text_of(QClipboard::Clipboard); });
    if (!text) return Error{"the clipboard holds no text"};
    return std::move(*text);
  }

  Status write_text(std::string_view text) override {
    const QString value = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    bool written = false;
    shell_.run_on_main_and_wait([&] {
      if (QClipboard* clipboard = QGuiApplication::clipboard()) {
        clipboard->setText(value, QClipboard::Clipboard);
        written = true;
      }
    });
    if (!written) return Error{"the system clipboard is unavailable"};
    return {};
  }

  // On X11, Shift+Insert pastes the primary selection in terminals and the clipboard elsewhere:
  // the text goes to both, and both are put back.
  Kept keep_for_paste() override {
    Kept kept;
    shell_.run_on_main_and_wait([&] {
      kept.clipboard = text_of(QClipboard::Clipboard);
      if (QClipboard* clipboard = QGuiApplication::clipboard();
          clipboard && clipboard->supportsSelection())
        kept.selection = text_of(QClipboard::Selection);
    });
    return kept;
  }

  Status write_for_paste(std::string_view text) override {
    const QString value = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    bool written = false;
    shell_.run_on_main_and_wait([&] {
      QClipboard* clipboard = QGuiApplication::clipboard();
      if (!clipboard) return;
      clipboard_data_ = take(*clipboard, QClipboard::Clipboard, value);
      if (clipboard->supportsSelection())
        selection_data_ = take(*clipboard, QClipboard::Selection, value);
      written = true;
    });
    if (!written) return Error{"the system clipboard is unavailable"};
    return {};
  }

  // A browser drops a paste it has read when the clipboard's owner changes before it has
  // inserted the text (Chromium on a busy machine), and nothing tells when it has. So while this
  // program still holds what it put there for the paste, the user's text replaces it in place,
  // under the same owner; the owner is renewed later (Chromium reuses what it read as long as the
  // owner stays the same).
  void put_back(const Kept& kept) override {
    shell_.run_on_main_and_wait([&] {
      QClipboard* clipboard = QGuiApplication::clipboard();
      if (!clipboard) return;
      if (kept.clipboard)
        put_back(*clipboard, QClipboard::Clipboard, clipboard_data_,
                 QString::fromStdString(*kept.clipboard));
      if (!clipboard->supportsSelection()) return;
      if (kept.selection)
        put_back(*clipboard, QClipboard::Selection, selection_data_,
                 QString::fromStdString(*kept.selection));
      else
        clipboard->clear(QClipboard::Selection);  // the pasted text should not stay selected
    });
  }

  ReadSeen wait_for_read(Clock::time_point since, std::chrono::milliseconds limit) override {
    SelectionReads* reads = nullptr;
    shell_.run_on_main_and_wait([&] { reads = reads_.data(); });
    if (!reads) return ReadSeen::Unknown;
    return reads->wait(since, limit);
  }

 private:
  static QMimeData* take(QClipboard& clipboard, QClipboard::Mode mode, const QString& text) {
    auto* data = new QMimeData;
    data->setText(text);
    clipboard.setMimeData(data, mode);
    return data;
  }

  static void put_back(QClipboard& clipboard, QClipboard::Mode mode, QPointer<QMimeData>& held,
                       const QString& text) {
    if (!held || clipboard.mimeData(mode) != held.data()) {
      take(clipboard, mode, text);
      return;
    }
    held->setText(text);
    QTimer::singleShot(kRenewOwnerAfter, &clipboard, [&clipboard, mode, data = held, text] {
      if (data && clipboard.mimeData(mode) == data.data() && data->text() == text)
        take(clipboard, mode, text);
    });
  }

  Shell& shell_;
  // Main thread only.
  bool watching_ = false;
  QPointer<SelectionReads> reads_;
  // What this program holds for pastes; the clipboard owns them.
  QPointer<QMimeData> clipboard_data_;
  QPointer<QMimeData> selection_data_;
};

}  // namespace

std::unique_ptr<ClipboardAccess> make_qt_clipboard(Shell& shell) {
  return std::make_unique<QtClipboard>(shell);
}

}  // namespace hq
