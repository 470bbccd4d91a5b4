#pragma once
// The OS services of this platform, created once the application (and its display) exists.

#include "main/app.h"

namespace hq {
PlatformServices make_platform_services(Shell& shell);
// A fatal problem that stops the program before any window: empty when the program can start.
std::string platform_startup_problem();
}  // namespace hq
