// hq_text_field OUTPUT_FILE: a window with one focused line edit, for tests that check what
// arrives in a real X11 text field. Every change of the text rewrites OUTPUT_FILE (UTF-8, through
// a rename, so a reader never sees half a text); "ready" goes to stdout once the field has focus.

#include <QApplication>
#include <QFile>
#include <QLineEdit>
#include <QSaveFile>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>
#include <cstdio>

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

  const auto save = [&](const QString& text) {
    QSaveFile file(output);
    if (!file.open(QIODevice::WriteOnly)) return;
    file.write(text.toUtf8());
    file.commit();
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
