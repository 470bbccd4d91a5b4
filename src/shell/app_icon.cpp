#include "shell/app_icon.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace hq {
namespace {

// The same drawing as ui/icon.svg: a light microphone on a dark rounded square.
QPixmap draw_icon(int size) {
  QPixmap pixmap(size, size);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  p.scale(size / 64.0, size / 64.0);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0x1f, 0x24, 0x30));
  p.drawRoundedRect(QRectF(0, 0, 64, 64), 14, 14);
  const QColor ink(0xf2, 0xf4, 0xf8);
  p.setBrush(ink);
  p.drawRoundedRect(QRectF(24, 12, 16, 28), 8, 8);
  QPen pen(ink, 4, Qt::SolidLine, Qt::RoundCap);
  p.setPen(pen);
  p.setBrush(Qt::NoBrush);
  p.drawArc(QRectF(18, 16, 28, 28), 180 * 16, 180 * 16);
  p.drawLine(QPointF(32, 44), QPointF(32, 52));
  return pixmap;
}

}  // namespace

QIcon app_icon() {
  static const QIcon icon = [] {
    QIcon built;
    for (int size : {16, 22, 24, 32, 48, 64, 128, 256}) built.addPixmap(draw_icon(size));
    return built;
  }();
  return icon;
}

}  // namespace hq
