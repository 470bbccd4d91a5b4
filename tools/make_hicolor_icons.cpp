// Renders the application icon at the hicolor theme's sizes, installed with the program on Linux.
// Usage: hq_make_hicolor_icons <icon.svg> <theme dir> <icon name>

#include <QGuiApplication>

#include <cstdio>

#include "iconset.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s <icon.svg> <theme dir> <icon name>\n", argv[0]);
    return 2;
  }
  // Rendering into images needs no screen.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  const QString problem = hq::render_hicolor_icons(QString::fromLocal8Bit(argv[1]),
                                                   QString::fromLocal8Bit(argv[2]),
                                                   QString::fromLocal8Bit(argv[3]));
  if (!problem.isEmpty()) {
    std::fprintf(stderr, "hq_make_hicolor_icons: %s\n", qPrintable(problem));
    return 1;
  }
  return 0;
}
