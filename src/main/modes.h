#pragma once
// Modes: which one a dictation uses, what it changes about the dictation, and the user's choice
// of a mode for the next dictation ("get_mode_choice", "set_next_mode", the "mode-choice" event).
//
// A dictation's mode is chosen when its recording starts (the one-shot next mode, else the first
// rule that matches the focused application, else the default mode) and kept by name; the
// transcription looks the name up again in the settings of that moment, so that a mode deleted
// meanwhile falls back to the default mode.

#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"
#include "main/app.h"
#include "main/windows.h"
#include "platform/platform.h"
#include "store/settings.h"

namespace hq {

// The name of a mode of `settings` as the user wrote it ("Default" for the built-in one), or none
// when `name` names none of them. Names ignore ASCII case.
std::optional<std::string> mode_named(const AppSettings& settings, std::string_view name);

// The default mode's name: "defaultMode" when it names a mode, else "Default".
std::string default_mode_name(const AppSettings& settings);

// The mode for a recording that starts while `focused` has the keyboard focus (none: the session
// does not tell): the first rule whose application is one of its names and whose title (if any)
// is part of its window's title, both ignoring ASCII case, skipping rules that name no mode; else
// the default mode.
std::string mode_for_application(const AppSettings& settings,
                                 const std::optional<FocusedApp>& focused);

// What a mode makes of the global settings for one dictation.
struct AppliedMode {
  std::string name;      // the mode's name, "Default" for the global settings alone
  AppSettings settings;  // the global settings with the mode's output, language, and its
                         // vocabulary and replacements after the global ones
  ModeEnding ending = ModeEnding::None;
  std::optional<ModeRewrite> rewrite;
};
// The mode `name` applied to `settings`; a name that names no mode (one deleted) is the default
// mode's.
AppliedMode apply_mode(const AppSettings& settings, std::string_view name);

// The modes of `settings` and the one picked for the next dictation; a pick whose mode has been
// deleted since is no choice any more.
NextModeChoice next_mode_choice(const AppSettings& settings,
                                const std::optional<std::string>& next_mode);

// The "get_mode_choice" answer and the "mode-choice" payload.
Json mode_choice_json(const AppSettings& settings, const std::optional<std::string>& next_mode,
                      const std::optional<std::string>& active_mode);

// Sends "mode-choice" with the state of now. Any thread.
void emit_mode_choice(App& app);
// The settings were saved: a next mode they no longer have is forgotten (a mode made again under
// its name is a new choice), "mode-choice" is sent and the tray lists the modes. Main thread.
void modes_saved(App& app);

// "set_next_mode": the mode for the next recording only (none: its own choice). "Unknown mode:
// <name>" for a name that names no mode. Main thread: the tray's menu shows the choice.
Status set_next_mode(App& app, const std::optional<std::string>& name);

// For a recording about to start: the one-shot next mode, else the mode for the focused
// application. Main thread.
std::string mode_for_next_recording(App& app);

// A recording started with `mode`, which is the active mode until its dictation ends; the
// one-shot next mode is used up. Sends "mode-choice"; main thread, as the tray shows the choice.
void start_dictation_mode(App& app, std::string mode);
// The dictation ended (delivered, failed, cancelled or too short): no mode is active. Sends
// "mode-choice" when one was.
void end_dictation_mode(App& app);

}  // namespace hq
