// hq_text_field [--multiline] OUTPUT_FILE: a window with one focused line edit (or, with
// --multiline, a text area that takes line breaks), for tests that check what arrives in a real
// X11 text field. Every change of the text rewrites OUTPUT_FILE (UTF-8, through a rename, so a
// reader never sees half a text); "ready" goes to stdout once the field has focus. Qt's own -name
// sets the window's WM_CLASS instance.

#include <QApplication>
#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>
#include <cstdio>
#include <string>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  const bool multiline = argc == 3 && std::string(argv[1]) == "--multiline";
  if (argc != 2 && !multiline) {
    std::fprintf(stderr, "usage: hq_text_field [--multiline] OUTPUT_FILE\n");
    return 2;
  }
  const QString output = QString::fromLocal8Bit(argv[argc - 1]);

  QWidget window;
  window.setWindowTitle("hq_text_field");
  auto* layout = new QVBoxLayout(&window);
  QWidget* field = nullptr;
  if (multiline) {
    field = new QPlainTextEdit(&window);
  } else {
    auto* line = new QLineEdit(&window);
    line->setMaxLength(1 << 20);  // the default 32767 would cut long dictations short
    field = line;
  }
  layout->addWidget(field);
  window.resize(600, multiline ? 120 : 60);

  // No fsync (QSaveFile would sync on every key and fall behind fast typing); readers only need
  // to never see a half-written text, which the rename gives.
  const std::string final_path = output.toStdString();
  const std::string temp_path = final_path + ".tmp";
  const auto save = [&](const QString& text) {
    QFile file(QString::fromStdString(temp_path));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return;
    file.write(text.toUtf8());
    file.close();
    std::rename(temp_path.c_str(), final_path.c_str());
  };
  save(QString());
  if (auto* area = qobject_cast<QPlainTextEdit*>(field))
    QObject::connect(area, &QPlainTextEdit::textChanged, [&, area] { save(area->toPlainText()); });
  else
    QObject::connect(static_cast<QLineEdit*>(field), &QLineEdit::textChanged, save);

  window.show();
  window.activateWindow();
  field->setFocus();

  // Ready only once X has given the window the input focus, or the first keys would go elsewhere.
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    if (!window.isActiveWindow() || !field->hasFocus()) {
      window.activateWindow();
      field->setFocus();
      return;
    }
    poll.stop();
    std::printf("ready\n");
    std::fflush(stdout);
  });
  poll.start(20);
  return app.exec();
}
