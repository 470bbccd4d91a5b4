#pragma once
// The application handle: the shell, the shared state and the OS services, reached by every
// command, the hotkey handler, the tray and the worker threads (which hold a copy of the handle).

#include <memory>

#include "main/app_state.h"
#include "main/desktop_session.h"
#include "main/shell.h"

namespace hq {

class AudioBackend;
class KeyboardEvents;
class ClipboardAccess;
class HotkeyRegistrar;
class LoginItemRegistrar;
class PermissionProbe;
class SoundCuePlayer;

// The OS layer, one implementation per platform (src/platform/<os>).
struct PlatformServices {
  std::unique_ptr<AudioBackend> audio;
  std::unique_ptr<KeyboardEvents> keyboard;
  std::unique_ptr<ClipboardAccess> clipboard;
  std::unique_ptr<HotkeyRegistrar> hotkeys;
  std::unique_ptr<LoginItemRegistrar> login_items;
  std::unique_ptr<PermissionProbe> permissions;
  // Which paths this desktop session gives text delivery and the shortcut.
  DesktopSession session;
  std::unique_ptr<SoundCuePlayer> sound_cues;

  PlatformServices();
  PlatformServices(PlatformServices&&) noexcept;
  PlatformServices& operator=(PlatformServices&&) noexcept;
  ~PlatformServices();
};

struct App {
  App(Shell& shell, AppSettings settings, PlatformServices services)
      : shell(shell), state(std::move(settings)), platform(std::move(services)) {}

  Shell& shell;
  AppState state;
  PlatformServices platform;
};

using AppHandle = std::shared_ptr<App>;

}  // namespace hq
