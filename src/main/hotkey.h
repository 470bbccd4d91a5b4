#pragma once
// The global shortcut: the accelerator grammar, the registrar that holds the shortcut in the OS,
// registration, and the handler that toggles recording.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "main/app.h"
#include "platform/platform.h"

namespace hq {

// The registrar's grammar: "+"-separated tokens, surrounding whitespace ignored, names compared
// without case; every token but the last a modifier, the last the main key.
std::optional<HotKey> parse_accelerator(std::string_view text);
// parse_accelerator after replacing every "CommandOrControl" with "CmdOrCtrl".
std::optional<HotKey> parse_hotkey(const std::string& text);

// Makes `hotkey` the program's only shortcut, toggling recording. Errors:
// "Invalid hotkey: <hotkey>" and "Failed to register hotkey '<hotkey>': <error>".
// On either, no shortcut stays registered. Main thread only.
Status register_hotkey(const AppHandle& app, const std::string& hotkey);

class ShortcutGesture;
// What a shortcut event does, by the setting `hotkeyMode`: in toggle mode a press toggles
// recording and a release does nothing; hold and hybrid also stop on a release
// (main/shortcut_gesture.h). `gesture` belongs to the registered shortcut.
void on_hotkey_event(const AppHandle& app, ShortcutGesture& gesture, KeyState state);

}  // namespace hq
