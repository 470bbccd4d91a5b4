#pragma once
#include <QIcon>

namespace hq {
// The application's own icon (windows and tray), drawn so it needs no image plugin.
QIcon app_icon();
}  // namespace hq
