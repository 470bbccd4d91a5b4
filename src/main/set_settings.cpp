#include "main/set_settings.h"

#include "main/hotkey.h"
#include "main/paths.h"
#include "main/status.h"
#include "whisper/model_path.h"

namespace hq {

Result<AppSettings> set_settings(const AppHandle& app, const AppSettings& settings) {
  const AppSettings old = app->state.settings.get();
  const auto resource_dir = app->state.resource_dir.get();

  if (!parse_hotkey(settings.hotkey)) return Error{"Invalid hotkey: " + settings.hotkey};

  for (size_t i = 0; i < settings.replacements.size(); ++i) {
    if (settings.replacements[i].from.find_first_not_of(" \t\r\n") == std::string::npos)
      return Error{"Invalid replacement: rule " + std::to_string(i + 1) +
                   " has an empty \"from\"."};
  }

  // Only checked for presence: the next dictation loads it.
  if (settings.model != old.model && !resolve_model_path(settings.model, resource_dir))
    return Error{"Model '" + settings.model +
                 "' is not available yet. Download it from Settings > Models."};

  if (settings.hotkey != old.hotkey) {
    if (Status registered = register_hotkey(app, settings.hotkey); !registered)
      return Error{registered.error()};
  }

  std::string text;
  try {
    text = settings_file_text(settings);
  } catch (const Json::exception& e) {  // text that is not UTF-8
    return Error{std::string("Failed to serialize settings: ") + e.what()};
  }

  if (Status written = write_file_atomically(config_root() / "settings.json", text); !written)
    return Error{"Failed to write settings: " + written.error()};

  app->state.settings.set(settings);
  emit_status(*app, StatusKind::Idle, "Settings saved.");
  return settings;
}

}  // namespace hq
