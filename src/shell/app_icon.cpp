#include "shell/app_icon.h"

#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>

namespace hq {
namespace {

constexpr int kSizes[] = {16, 22, 24, 32, 48, 64, 128, 256};

QPixmap rendered(QSvgRenderer& renderer, int size) {
  QPixmap pixmap(size, size);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  renderer.render(&painter);
  return pixmap;
}

// A dot over the icon's lower right quarter, large enough to see at 16 px, with a dark rim that
// keeps it apart from light and dark panels alike.
QIcon marked_icon(const QColor& colour) {
  QIcon built;
  QSvgRenderer renderer(QStringLiteral(":/ui/icon.svg"));
  if (!renderer.isValid()) return built;
  for (int size : kSizes) {
    QPixmap pixmap = rendered(renderer, size);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal diameter = size * 0.5;
    const QRectF dot(size - diameter, size - diameter, diameter, diameter);
    painter.setPen(QPen(QColor(20, 20, 22), qMax<qreal>(1.0, size / 16.0)));
    painter.setBrush(colour);
    painter.drawEllipse(dot.adjusted(0.5, 0.5, -0.5, -0.5));
    painter.end();
    built.addPixmap(pixmap);
  }
  return built;
}

}  // namespace

// Rendered from the page bundle's icon.svg, so windows, tray and the desktop entry show one image.
QIcon app_icon() {
  static const QIcon icon = [] {
    QIcon built;
    QSvgRenderer renderer(QStringLiteral(":/ui/icon.svg"));
    if (!renderer.isValid()) return built;
    for (int size : kSizes) built.addPixmap(rendered(renderer, size));
    return built;
  }();
  return icon;
}

QIcon tray_icon(TrayLook look) {
  // The page's recording and accent colours.
  static const QIcon recording = marked_icon(QColor(0xef, 0x44, 0x44));
  static const QIcon transcribing = marked_icon(QColor(0x63, 0x66, 0xf1));
  switch (look) {
    case TrayLook::Recording:
      return recording;
    case TrayLook::Transcribing:
      return transcribing;
    case TrayLook::Idle:
      break;
  }
  return app_icon();
}

}  // namespace hq
