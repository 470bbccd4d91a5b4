#include "main/set_settings.h"

#include "main/hotkey.h"
#include "main/paths.h"
#include "main/status.h"
#include "main/stored_file.h"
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

  // A file the program could not read is the user's too: it is kept, never overwritten.
  const auto path = config_root() / "settings.json";
  if (const std::string problem = settings_file_problem(); !problem.empty())
    if (Status kept = keep_unreadable_aside(path, problem); !kept)
      return Error{"Failed to write settings: " + kept.error()};
  if (Status written = write_file_atomically(path, text); !written)
    return Error{"Failed to write settings: " + written.error()};

  app->state.settings.set(settings);
  emit_status(*app, StatusKind::Idle, "Settings saved.");
  return settings;
}

}  // namespace hq
