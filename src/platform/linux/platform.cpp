#include "platform/platform.h"

#include <cstdlib>
#include <filesystem>

#include "platform/linux/canberra_sound_cues.h"
#include "platform/linux/dbus_remote_control.h"
#include "platform/linux/linux_desktop_windows.h"
#include "platform/linux/desktop_session.h"
#include "platform/linux/linux_permissions.h"
#include "platform/linux/portal_shortcuts.h"
#include "platform/linux/pulse_audio_backend.h"
#include "platform/linux/remote_desktop_keyboard.h"
#include "platform/linux/wayland_clipboard.h"
#include "platform/linux/wayland_keyboard.h"
#include "platform/linux/x11_hotkey_registrar.h"
#include "platform/linux/xtest_keyboard.h"

namespace hq {

std::string platform_startup_problem() {
  const char* qpa = std::getenv("QT_QPA_PLATFORM");
  const bool headless_qpa = qpa && std::string_view(qpa).starts_with("offscreen");
  const char* display = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  if (headless_qpa || (display && *display)) return {};
  // The windows live on X11: a Wayland session needs its XWayland, unless Qt was told otherwise.
  if (wayland && *wayland) {
    if (qpa && *qpa) return {};
    return "this Wayland session has no XWayland (DISPLAY is not set), which Hushquill's windows "
           "need. "
           "Enable XWayland in your compositor.";
  }
  return "no graphical display: neither DISPLAY nor WAYLAND_DISPLAY is set. Start Hushquill "
         "from a desktop session (or under Xvfb: xvfb-run -a hushquill).";
}

void choose_window_system() {
  prefer_x11_windows();
}

std::filesystem::path running_executable() {
  std::error_code error;
  auto path = std::filesystem::canonical("/proc/self/exe", error);
  return error ? std::filesystem::path("hushquill") : path;
}

// Called once the application exists (the shortcut registrar uses its X connection). The
// clipboard is the shell's (it lives on the GUI toolkit) and the launch-at-login file the core's
// (main/autostart.h); everything else is here.
PlatformServices make_platform_services(Shell& shell) {
  PlatformServices services;
  services.audio = make_pulse_audio_backend();
  const SessionFacts facts = read_session_facts();
  services.session = choose_session_paths(facts);
  const bool wayland = services.session.type == "wayland";
  std::function<bool()> can_type = wayland ? wayland_virtual_keyboard_available : xtest_available;
  if (services.session.text_delivery == "remoteDesktop") {
    services.keyboard = make_remote_desktop_keyboard(make_remote_desktop_keys(facts.remote_desktop),
                                                     xwayland_layout_reader());
    // Asking would open the desktop's input session: it was offered, and a refusal is reported
    // when a dictation is delivered.
    can_type = [] { return true; };
  } else {
    services.keyboard = wayland ? make_wayland_keyboard() : make_xtest_keyboard();
  }
  if (services.session.shortcut == "portal") {
    services.hotkeys = make_portal_hotkey_registrar();
  } else if (services.session.shortcut == "x11Grab") {
    services.hotkeys = make_x11_hotkey_registrar();
  }
  services.permissions = make_linux_permission_probe(std::move(can_type));
  services.sound_cues = make_canberra_sound_cues();
  if (services.session.type != "none") services.windows = make_linux_desktop_windows();
  return services;
}

std::unique_ptr<ClipboardAccess> make_session_clipboard(std::unique_ptr<ClipboardAccess> toolkit,
                                                        const DesktopSession& session) {
  if (session.type != "wayland" || !wayland_data_control_available()) return toolkit;
  std::string wl_copy = find_wl_copy();
  if (wl_copy.empty()) return toolkit;
  return make_wayland_clipboard(std::move(toolkit), std::move(wl_copy), xwayland_window_active);
}

std::unique_ptr<RemoteChannel> make_remote_channel() {
  return make_dbus_remote_channel();
}

}  // namespace hq
