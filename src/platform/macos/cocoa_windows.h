#pragma once
// The program's two windows on macOS, where Qt's window flags stop short: a pill that never
// activates the program and is on every Space and over full-screen apps, and a control window
// that comes in front of the active app although Hushquill is an agent app.

#include <memory>

#include "platform/platform.h"

namespace hq {

std::unique_ptr<DesktopWindows> make_cocoa_windows();

}  // namespace hq
