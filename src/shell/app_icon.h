#pragma once
#include <QIcon>

namespace hq {
// The application's own icon (windows and tray).
QIcon app_icon();
}  // namespace hq
