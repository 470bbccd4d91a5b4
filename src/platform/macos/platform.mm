#include "platform/platform.h"

#include <mach-o/dyld.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>

#include "platform/macos/carbon_hotkey_registrar.h"
#include "platform/macos/cgevent_keyboard.h"
#include "platform/macos/core_audio_backend.h"
#include "platform/macos/keyboard_layout.h"
#include "platform/macos/macos_permissions.h"

namespace hq {

// Nothing here stops the program before its first window: unlike X11 there is no display to find.
std::string platform_startup_problem() {
  return {};
}

// Cocoa is the only window system here.
void choose_window_system() {}

std::filesystem::path running_executable() {
  uint32_t size = 0;
  _NSGetExecutablePath(nullptr, &size);  // only asks for the size
  std::string path(size, '\0');
  if (size == 0 || _NSGetExecutablePath(path.data(), &size) != 0) return "hushquill";
  path.resize(std::strlen(path.c_str()));
  return path;  // the registrar resolves links and "..": the launch agent names the real file
}

// Called on the main thread once the application exists: Carbon hot keys attach to the
// application's event target, and the keyboard layout is read there. The clipboard is the shell's
// and the launch-at-login file the core's (main/autostart.h); everything else is here.
PlatformServices make_platform_services(Shell& shell) {
  PlatformServices services;
  services.audio = make_core_audio_backend();
  services.keyboard = make_cgevent_keyboard(make_keyboard_layout_cache());
  services.hotkeys = make_carbon_hotkey_registrar();
  services.permissions = make_macos_permission_probe();
  return services;
}

// No channel for the remote control here yet: every launch is its own program.
std::unique_ptr<ClipboardAccess> make_session_clipboard(std::unique_ptr<ClipboardAccess> toolkit,
                                                        const DesktopSession&) {
  return toolkit;
}

std::unique_ptr<RemoteChannel> make_remote_channel() {
  return make_unavailable_remote_channel("no remote control on macOS yet");
}

}  // namespace hq
