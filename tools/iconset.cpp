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

}  // namespace

QString render_iconset(const QString& svg_path, const QString& iconset_dir) {
  QSvgRenderer renderer(svg_path);
  if (!renderer.isValid()) return QStringLiteral("cannot read ") + svg_path;
  if (!QDir().mkpath(iconset_dir)) return QStringLiteral("cannot create ") + iconset_dir;
  for (const IconFile& file : kFiles) {
    QImage image(file.pixels, file.pixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    const double side = file.pixels * kShareOfCanvas;
    const double offset = (file.pixels - side) / 2;
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    renderer.render(&painter, QRectF(offset, offset, side, side));
    painter.end();
    const QString path = QDir(iconset_dir).filePath(QString::fromLatin1(file.name));
    if (!image.save(path, "PNG")) return QStringLiteral("cannot write ") + path;
  }
  return {};
}

}  // namespace hq
