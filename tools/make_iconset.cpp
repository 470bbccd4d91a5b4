// Renders the application icon into a macOS icon set for iconutil (the bundle's .icns).
// Usage: hq_make_iconset <icon.svg> <out.iconset>

#include <QGuiApplication>

#include <cstdio>

#include "iconset.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <icon.svg> <out.iconset>\n", argv[0]);
    return 2;
  }
  const QString svg = QString::fromLocal8Bit(argv[1]);
  const QString out = QString::fromLocal8Bit(argv[2]);
  // Rendering into images needs no screen.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  const QString problem = hq::render_iconset(svg, out);
  if (!problem.isEmpty()) {
    std::fprintf(stderr, "hq_make_iconset: %s\n", qPrintable(problem));
    return 1;
  }
  return 0;
}
