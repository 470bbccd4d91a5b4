#include "platform/platform.h"

#include <cstdlib>

namespace hq {

std::string platform_startup_problem() {
  const char* qpa = std::getenv("QT_QPA_PLATFORM");
  const bool headless_qpa = qpa && std::string_view(qpa).starts_with("offscreen");
  const char* display = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  if (headless_qpa || (display && *display) || (wayland && *wayland)) return {};
  return "no graphical display: neither DISPLAY nor WAYLAND_DISPLAY is set. Start Hushquill "
         "from a desktop session (or under Xvfb: xvfb-run -a hushquill).";
}

PlatformServices make_platform_services(Shell& shell) {
  PlatformServices services;
  return services;
}

}  // namespace hq
