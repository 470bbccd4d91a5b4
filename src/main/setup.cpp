#include "main/setup.h"

#include <filesystem>
#include <string>
#include <system_error>

#include "main/hotkey.h"
#include "main/status.h"
#include "main/windows.h"
#include "models/catalogue.h"
#include "store/paths.h"
#include "store/stored_file.h"
#include "whisper/model_path.h"

namespace hq {
namespace {

// The model file as it is now: a changed file (replaced, downloaded again) is a new model.
std::string model_identity(const std::string& path) {
  std::error_code error;
  const auto size = std::filesystem::file_size(path, error);
  if (error) return {};
  const auto modified = std::filesystem::last_write_time(path, error);
  if (error) return {};
  return path + "\n" + std::to_string(size) + "\n" +
         std::to_string(static_cast<long long>(modified.time_since_epoch().count()));
}

// A model that failed to pre-load, or that took the program down while it was pre-loading, is
// not pre-loaded at the next start: the marker names it until a pre-load succeeds or the file
// changes. A dictation still tries it and reports what is wrong.
void preload_model(App& app, const std::string& path) {
  const std::filesystem::path marker = config_root() / "model-preload-failed";
  const std::string identity = model_identity(path);
  auto previous = read_stored_file(marker);
  if (previous && previous.value() && *previous.value() == identity) {
    log_line("app", "Not pre-loading " + path + ": it failed to load before");
    return;
  }
  if (Status written = write_file_atomically(marker, identity); !written)
    log_line("app", "Cannot note the model pre-load in " + marker.string() + ": " + written.error());
  if (Status loaded = app.state.transcriber.ensure_loaded(path, app.state.settings.get().use_gpu);
      !loaded) {
    log_line("app", "Failed to pre-load model: " + loaded.error());
    return;
  }
  std::error_code ignored;
  std::filesystem::remove(marker, ignored);
}

}  // namespace

Status run_setup_hook(const AppHandle& app, const std::string& hotkey) {
  app->state.resource_dir.set(app->shell.resource_dir());

  // The configured model is loaded now, so the first dictation does not wait for it.
  const std::string model = app->state.settings.get().model;
  const auto resource_dir = app->state.resource_dir.get();
  if (const auto path = resolve_model_path(model, resource_dir)) preload_model(*app, *path);

  // The Models tab follows the folder: a model copied in by hand, or deleted, shows at once.
  {
    const std::weak_ptr<App> weak = app;
    app->shell.watch_folder(models_dir(), [weak] {
      if (auto locked = weak.lock()) locked->shell.emit_event("models-changed", Json::object());
    });
  }

  if (Status registered = register_hotkey(app, hotkey); !registered)
    log_line("app", "Initial hotkey registration failed: " + registered.error());

  const std::weak_ptr<App> weak = app;
  Status tray = app->shell.build_tray(
      tray_menu_items(),
      [weak](const std::string& id) {
        if (auto locked = weak.lock()) on_tray_menu(locked, id);
      },
      [weak](TrayClick click) {
        if (auto locked = weak.lock()) on_tray_click(locked, click);
      });
  if (!tray) return tray;

  emit_status(*app, StatusKind::Idle, "Hushquill ready.");
  return {};
}

}  // namespace hq
