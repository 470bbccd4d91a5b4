#pragma once
#include "main/app.h"

namespace hq {
// The last start-up step, on the main thread once the pill window exists: resource folder,
// model pre-load, global shortcut, tray, and the "ready" status. An error ends start-up.
Status run_setup_hook(const AppHandle& app, const std::string& hotkey);
}  // namespace hq
