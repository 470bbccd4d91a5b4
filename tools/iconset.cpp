#include "iconset.h"

#include <QDir>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>

namespace hq {
namespace {

struct IconFile {
  const char* name;
  int pixels;
};

constexpr IconFile kFiles[] = {
    {"icon_16x16.png", 16},        {"icon_16x16@2x.png", 32},    {"icon_32x32.png", 32},
    {"icon_32x32@2x.png", 64},     {"icon_128x128.png", 128},    {"icon_128x128@2x.png", 256},
    {"icon_256x256.png", 256},     {"icon_256x256@2x.png", 512}, {"icon_512x512.png", 512},
    {"icon_512x512@2x.png", 1024},
};

// macOS icons leave a margin around their shape: 824 of 1024 points on Apple's icon grid.
constexpr double kShareOfCanvas = 824.0 / 1024.0;

// Renders the artwork centred on a square of `pixels`, covering `share` of its side.
QString render_png(QSvgRenderer& renderer, int pixels, double share, const QString& path) {
  QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  const double side = pixels * share;
  const double offset = (pixels - side) / 2;
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  renderer.render(&painter, QRectF(offset, offset, side, side));
  painter.end();
  if (!image.save(path, "PNG")) return QStringLiteral("cannot write ") + path;
  return {};
}

}  // namespace

QString render_iconset(const QString& svg_path, const QString& iconset_dir) {
  QSvgRenderer renderer(svg_path);
  if (!renderer.isValid()) return QStringLiteral("cannot read ") + svg_path;
  if (!QDir().mkpath(iconset_dir)) return QStringLiteral("cannot create ") + iconset_dir;
  for (const IconFile& file : kFiles) {
    const QString path = QDir(iconset_dir).filePath(QString::fromLatin1(file.name));
    if (QString problem = render_png(renderer, file.pixels, kShareOfCanvas, path); !problem.isEmpty())
      return problem;
  }
  return {};
}

QString render_hicolor_icons(const QString& svg_path, const QString& theme_dir, const QString& name) {
  QSvgRenderer renderer(svg_path);
  if (!renderer.isValid()) return QStringLiteral("cannot read ") + svg_path;
  for (const int pixels : kHicolorSizes) {
    const QString apps = QDir(theme_dir).filePath(QStringLiteral("%1x%1/apps").arg(pixels));
    if (!QDir().mkpath(apps)) return QStringLiteral("cannot create ") + apps;
    const QString path = QDir(apps).filePath(name + QStringLiteral(".png"));
    if (QString problem = render_png(renderer, pixels, 1.0, path); !problem.isEmpty()) return problem;
  }
  return {};
}

}  // namespace hq
