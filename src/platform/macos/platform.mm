#include "platform/platform.h"

#include <mach-o/dyld.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>

#include "platform/macos/app_service_login_item.h"
#include "platform/macos/carbon_hotkey_registrar.h"
#include "platform/macos/cgevent_keyboard.h"
#include "platform/macos/cocoa_windows.h"
#include "platform/macos/core_audio_backend.h"
#include "platform/macos/keyboard_layout.h"
#include "platform/macos/macos_permissions.h"
#include "platform/macos/nssound_cues.h"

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
  return path;  // launch at login checks it for a translocated copy
}

// Called on the main thread once the application exists: Carbon hot keys attach to the
// application's event target, and the keyboard layout is read there. The clipboard is the
// shell's; everything else is here, launch at login included (a login item, not a file).
PlatformServices make_platform_services(Shell& shell) {
  PlatformServices services;
  services.audio = make_core_audio_backend();
  services.keyboard = make_cgevent_keyboard(make_keyboard_layout_cache());
  services.session.focused_app = "bundleId";
  services.hotkeys = make_carbon_hotkey_registrar();
  services.login_items = make_app_service_login_item(running_executable());
  services.permissions = make_macos_permission_probe();
  services.sound_cues = make_nssound_cues();
  services.windows = make_cocoa_windows();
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
