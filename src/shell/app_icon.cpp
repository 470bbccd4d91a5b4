#include "shell/app_icon.h"

#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>

namespace hq {

// Rendered from the page bundle's icon.svg, so windows, tray and the desktop entry show one image.
QIcon app_icon() {
  static const QIcon icon = [] {
    QIcon built;
    QSvgRenderer renderer(QStringLiteral(":/ui/icon.svg"));
    if (!renderer.isValid()) return built;
    for (int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
      QPixmap pixmap(size, size);
      pixmap.fill(Qt::transparent);
      QPainter painter(&pixmap);
      renderer.render(&painter);
      built.addPixmap(pixmap);
    }
    return built;
  }();
  return icon;
}

}  // namespace hq
