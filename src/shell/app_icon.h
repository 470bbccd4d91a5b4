#pragma once
#include <QIcon>

#include "main/shell.h"

namespace hq {
// The application's own icon (windows and tray).
QIcon app_icon();
// The tray's icon: the application's, with a dot in the recording or the transcribing colour
// while a dictation runs.
QIcon tray_icon(TrayLook look);
}  // namespace hq
