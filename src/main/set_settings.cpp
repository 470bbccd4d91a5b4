#include "main/set_settings.h"

#include "main/hotkey.h"
#include "main/modes.h"
#include "main/status.h"
#include "whisper/model_path.h"

namespace hq {

Result<AppSettings> set_settings(const AppHandle& app, const AppSettings& settings) {
  const AppSettings old = app->state.settings.get();
  const auto resource_dir = app->state.resource_dir.get();

  if (!parse_hotkey(settings.hotkey)) return Error{"Invalid hotkey: " + settings.hotkey};

  if (Status checked = check_settings(settings); !checked) return Error{checked.error()};

  // Only checked for presence: the next dictation loads it.
  if (settings.model != old.model && !resolve_model_path(settings.model, resource_dir))
    return Error{"Model '" + settings.model +
                 "' is not available yet. Download it from Settings > Models."};

  if (settings.hotkey != old.hotkey) {
    if (Status registered = register_hotkey(app, settings.hotkey); !registered)
      return Error{registered.error()};
  }

  std::filesystem::path kept_aside;
  if (Status saved = save_settings(settings, &kept_aside); !saved) return Error{saved.error()};
  if (!kept_aside.empty()) app->state.settings_notice.set(settings_kept_aside_notice(kept_aside));

  app->state.settings.set(settings);
  // Every window learns the new record, the pill too (whether it shows notes, the model it checks
  // for); before the status, so that a pill just silenced does not show "Settings saved.".
  app->shell.emit_event("settings-saved", settings_to_json(settings));
  emit_status(*app, StatusKind::Idle, "Settings saved.");
  modes_saved(*app);
  return settings;
}

}  // namespace hq
