// hq_screen_grab: what an X11 window (or the whole screen) shows, as the user sees it. Usage:
// hq_screen_grab OUT.png [WINDOW_ID]. Saves the picture and prints "red <n> of <total>": how many
// of its pixels are in the recording colour (a strong red), the mark a test looks for.
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: hq_screen_grab OUT.png [WINDOW_ID]\n");
    return 2;
  }
  qputenv("QT_QPA_PLATFORM", "xcb");
  QGuiApplication app(argc, argv);
  QScreen* screen = QGuiApplication::primaryScreen();
  if (!screen) return 1;
  const WId window = argc > 2 ? static_cast<WId>(std::strtoull(argv[2], nullptr, 0)) : 0;
  const QImage image = screen->grabWindow(window).toImage().convertToFormat(QImage::Format_RGB32);
  if (image.isNull() || !image.save(QString::fromLocal8Bit(argv[1]))) return 1;
  long red = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) {
      const QColor c = image.pixelColor(x, y);
      if (c.red() > 200 && c.green() < 110 && c.blue() < 110) ++red;
    }
  std::printf("red %ld of %lld\n", red, static_cast<long long>(image.width()) * image.height());
  return 0;
}
