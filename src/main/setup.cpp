#include "main/setup.h"

#include "main/paths.h"
#include "main/status.h"
#include "main/windows.h"

namespace hq {

Status run_setup_hook(const AppHandle& app, const std::string& hotkey) {
  app->state.resource_dir.set(app->shell.resource_dir());

  Status tray = app->shell.build_tray(tray_menu_items(), [weak = std::weak_ptr<App>(app)](const std::string& id) {
    if (auto locked = weak.lock()) on_tray_menu(*locked, id);
  });
  if (!tray) return tray;

  emit_status(*app, StatusKind::Idle, "Hushquill ready.");
  return {};
}

}  // namespace hq
