#include "shell/qt_clipboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

namespace hq {
namespace {

class QtClipboard : public ClipboardAccess {
 public:
  explicit QtClipboard(Shell& shell) : shell_(shell) {}

  Status open() override {
    // Without a GUI application there is no main thread to hand the work to.
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
      return Error{"no graphical session is running"};
    bool available = false;
    shell_.run_on_main_and_wait([&] { available = QGuiApplication::clipboard() != nullptr; });
    if (!available) return Error{"the system clipboard is unavailable"};
    return {};
  }

  Result<std::string> read_text() override {
    std::optional<std::string> text;
    shell_.run_on_main_and_wait([&] {
      QClipboard* clipboard = QGuiApplication::clipboard();
      const QMimeData* data = clipboard ? clipboard->mimeData(QClipboard::Clipboard) : nullptr;
      if (data && data->hasText()) text = data->text().toStdString();
    });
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

 private:
  Shell& shell_;
};

}  // namespace

std::unique_ptr<ClipboardAccess> make_qt_clipboard(Shell& shell) {
  return std::make_unique<QtClipboard>(shell);
}

}  // namespace hq
