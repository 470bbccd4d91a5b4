#include "platform/platform.h"

#include <cstdlib>
#include <filesystem>

#include "audio/audio_backend.h"
#include "main/autostart.h"
#include "main/hotkey.h"
#include "permissions.h"
#include "platform/linux/dbus_remote_control.h"
#include "platform/linux/linux_permissions.h"
#include "platform/linux/pulse_audio_backend.h"
#include "platform/linux/x11_hotkey_registrar.h"
#include "platform/linux/xtest_keyboard.h"
#include "text_injector.h"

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

namespace {

std::filesystem::path running_executable() {
  std::error_code error;
  auto path = std::filesystem::canonical("/proc/self/exe", error);
  return error ? std::filesystem::path("hushquill") : path;
}

}  // namespace

// Called once the application exists (the shortcut registrar uses its X connection). The
// clipboard is the shell's (it lives on the GUI toolkit); everything else is here.
PlatformServices make_platform_services(Shell& shell) {
  PlatformServices services;
  services.audio = make_pulse_audio_backend();
  services.keyboard = make_xtest_keyboard();
  services.hotkeys = make_x11_hotkey_registrar();
  services.login_items = make_login_item_registrar(running_executable());
  services.permissions = make_linux_permission_probe();
  return services;
}

std::unique_ptr<RemoteChannel> make_remote_channel() {
  return make_dbus_remote_channel();
}

}  // namespace hq
