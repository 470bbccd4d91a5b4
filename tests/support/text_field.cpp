// hq_text_field OUTPUT_FILE: a window with one focused line edit, for tests that check what
// arrives in a real X11 text field. Every change of the text rewrites OUTPUT_FILE (UTF-8, through
// a rename, so a reader never sees half a text); "ready" goes to stdout once the field has focus.

#include <QApplication>
#include <QFile>
#include <QLineEdit>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>
#include <cstdio>
#include <string>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: hq_text_field OUTPUT_FILE\n");
    return 2;
  }
  const QString output = QString::fromLocal8Bit(argv[1]);

  QWidget window;
  window.setWindowTitle("hq_text_field");
  auto* layout = new QVBoxLayout(&window);
  auto* field = new QLineEdit(&window);
  field->setMaxLength(1 << 20);  // the default 32767 would cut long dictations short
  layout->addWidget(field);
  window.resize(600, 60);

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
  QObject::connect(field, &QLineEdit::textChanged, save);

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
