#pragma once
// The global shortcut on macOS: Carbon hot keys on the application event target, whose events
// arrive on the main thread.

#include <memory>

#include "platform/platform.h"

namespace hq {

// Create on the main thread once the application's event loop exists.
std::unique_ptr<HotkeyRegistrar> make_carbon_hotkey_registrar();

}  // namespace hq
