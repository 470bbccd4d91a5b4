#include "main/setup.h"

#include "main/hotkey.h"
#include "main/paths.h"
#include "main/status.h"
#include "main/windows.h"
#include "whisper/model_path.h"

namespace hq {

Status run_setup_hook(const AppHandle& app, const std::string& hotkey) {
  app->state.resource_dir.set(app->shell.resource_dir());

  // The configured model is loaded now, so the first dictation does not wait for it.
  const std::string model = app->state.settings.get().model;
  const auto resource_dir = app->state.resource_dir.get();
  if (const auto path = resolve_model_path(model, resource_dir)) {
    if (Status loaded = app->state.transcriber.ensure_loaded(*path); !loaded)
      log_line("app", "Failed to pre-load model: " + loaded.error());
  }

  if (Status registered = register_hotkey(app, hotkey); !registered)
    log_line("app", "Initial hotkey registration failed: " + registered.error());

  const std::weak_ptr<App> weak = app;
  Status tray = app->shell.build_tray(
      tray_menu_items(),
      [weak](const std::string& id) {
        if (auto locked = weak.lock()) on_tray_menu(*locked, id);
      },
      [weak](TrayClick click) {
        if (auto locked = weak.lock()) on_tray_click(*locked, click);
      });
  if (!tray) return tray;

  emit_status(*app, StatusKind::Idle, "Hushquill ready.");
  return {};
}

}  // namespace hq
