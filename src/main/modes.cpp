#include "main/modes.h"

#include <utility>

#include "base/input_limits.h"
#include "base/utf8.h"
#include "main/windows.h"

namespace hq {
namespace {

bool contains_ignoring_ascii_case(std::string_view text, std::string_view part) {
  return ascii_lowercase(text).find(ascii_lowercase(part)) != std::string::npos;
}

bool rule_matches(const ModeRule& rule, const FocusedApp& app) {
  bool named = false;
  for (const std::string& name : app.names)
    named = named || equal_ignoring_ascii_case(rule.app, name);
  return named && (rule.title.empty() || contains_ignoring_ascii_case(app.title, rule.title));
}

}  // namespace

std::optional<std::string> mode_named(const AppSettings& settings, std::string_view name) {
  if (equal_ignoring_ascii_case(name, kDefaultModeName)) return std::string(kDefaultModeName);
  if (const Mode* mode = find_mode(settings, name)) return mode->name;
  return std::nullopt;
}

std::string default_mode_name(const AppSettings& settings) {
  return mode_named(settings, settings.default_mode).value_or(std::string(kDefaultModeName));
}

std::string mode_for_application(const AppSettings& settings,
                                 const std::optional<FocusedApp>& focused) {
  if (focused)
    for (const ModeRule& rule : settings.mode_rules)
      if (rule_matches(rule, *focused))
        if (std::optional<std::string> mode = mode_named(settings, rule.mode)) return *mode;
  return default_mode_name(settings);
}

AppliedMode apply_mode(const AppSettings& settings, std::string_view name) {
  AppliedMode applied{std::string(kDefaultModeName), settings, ModeEnding::None, std::nullopt};
  const std::string found = mode_named(settings, name).value_or(default_mode_name(settings));
  const Mode* mode = find_mode(settings, found);
  if (!mode) return applied;
  applied.name = mode->name;
  AppSettings& s = applied.settings;
  if (mode->output_mode) s.output_mode = *mode->output_mode;
  if (mode->language) s.language = *mode->language;
  s.vocabulary.insert(s.vocabulary.end(), mode->vocabulary.begin(), mode->vocabulary.end());
  // Applied one after another, so the mode's rules see what the global ones made.
  s.replacements.insert(s.replacements.end(), mode->replacements.begin(), mode->replacements.end());
  applied.ending = mode->ending;
  applied.rewrite = mode->rewrite;
  return applied;
}

NextModeChoice next_mode_choice(const AppSettings& settings,
                                const std::optional<std::string>& next_mode) {
  NextModeChoice choice{{std::string(kDefaultModeName)}, std::nullopt};
  for (const Mode& mode : settings.modes) choice.modes.push_back(mode.name);
  if (next_mode) choice.next = mode_named(settings, *next_mode);
  return choice;
}

Json mode_choice_json(const AppSettings& settings, const std::optional<std::string>& next_mode,
                      const std::optional<std::string>& active_mode) {
  NextModeChoice modes = next_mode_choice(settings, next_mode);
  Json choice;
  choice["modes"] = std::move(modes.modes);
  choice["defaultMode"] = default_mode_name(settings);
  choice["nextMode"] = modes.next ? Json(*modes.next) : Json();
  choice["activeMode"] = active_mode ? Json(*active_mode) : Json();
  return choice;
}

void emit_mode_choice(App& app) {
  app.shell.emit_event("mode-choice",
                       mode_choice_json(app.state.settings.get(), app.state.next_mode.get(),
                                        app.state.active_mode.get()));
}

void modes_saved(App& app) {
  const std::optional<std::string> next = app.state.next_mode.get();
  if (next) app.state.next_mode.set(mode_named(app.state.settings.get(), *next));
  emit_mode_choice(app);
  show_tray_state(app);
}

Status set_next_mode(App& app, const std::optional<std::string>& name) {
  std::optional<std::string> mode;
  if (name) {
    mode = mode_named(app.state.settings.get(), *name);
    if (!mode) return Error{"Unknown mode: " + std::string(utf8_prefix(*name, kMaxModeNameBytes))};
  }
  app.state.next_mode.set(std::move(mode));
  emit_mode_choice(app);
  show_tray_state(app);
  return {};
}

std::string mode_for_next_recording(App& app) {
  const AppSettings settings = app.state.settings.get();
  // A next mode deleted since it was picked is no choice any more.
  if (const std::optional<std::string> next = app.state.next_mode.get())
    if (std::optional<std::string> mode = mode_named(settings, *next)) return *mode;
  std::optional<FocusedApp> focused;
  if (app.platform.keyboard) focused = app.platform.keyboard->focused_app();
  return mode_for_application(settings, focused);
}

void start_dictation_mode(App& app, std::string mode) {
  app.state.next_mode.set(std::nullopt);
  app.state.active_mode.set(std::move(mode));
  emit_mode_choice(app);
  show_tray_state(app);
}

void end_dictation_mode(App& app) {
  if (app.state.active_mode.take()) emit_mode_choice(app);
}

}  // namespace hq
