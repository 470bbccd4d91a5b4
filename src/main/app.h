#pragma once
// The application handle: the shell, the shared state and the OS services, reached by every
// command, the hotkey handler, the tray and the worker threads (which hold a copy of the handle).

#include <memory>

#include "main/app_state.h"
#include "main/shell.h"
#include "platform/platform.h"

namespace hq {

struct App {
  App(Shell& shell, AppSettings settings, PlatformServices services)
      : shell(shell), state(std::move(settings)), platform(std::move(services)) {}

  Shell& shell;
  AppState state;
  PlatformServices platform;
};

using AppHandle = std::shared_ptr<App>;

}  // namespace hq
