#include "main/hotkey.h"

#include <array>
#include <vector>

#include "main/recording.h"
#include "main/shortcut_gesture.h"
#include "main/status.h"
#include "platform/conventions.h"
#include "store/paths.h"

namespace hq {
namespace {

struct KeyEntry {
  Key key;
  std::string_view code;
  std::vector<std::string_view> short_forms;
};

const std::vector<KeyEntry>& key_table() {
  static const std::vector<KeyEntry> table = {
#define HQ_KEY(id, code, ...) {Key::id, code, {__VA_ARGS__}},
#include "platform/keys.inc"
#undef HQ_KEY
  };
  return table;
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

std::string_view trim(std::string_view s) {
  constexpr std::string_view kSpace = " \t\n\r\f\v";
  const size_t first = s.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(kSpace) - first + 1);
}

std::optional<uint8_t> modifier_named(std::string_view name) {
  struct Alias {
    std::string_view name;
    uint8_t bit;
  };
  const uint8_t command_or_control = host_conventions().command_or_control;
  const std::array<Alias, 12> aliases = {{
      {"Shift", mods::kShift},
      {"Control", mods::kControl},
      {"Ctrl", mods::kControl},
      {"Alt", mods::kAlt},
      {"Option", mods::kAlt},
      {"Command", mods::kSuper},
      {"Cmd", mods::kSuper},
      {"Super", mods::kSuper},
      {"CommandOrControl", command_or_control},
      {"CommandOrCtrl", command_or_control},
      {"CmdOrCtrl", command_or_control},
      {"CmdOrControl", command_or_control},
  }};
  for (const Alias& alias : aliases)
    if (equals_ignoring_case(alias.name, name)) return alias.bit;
  return std::nullopt;
}

std::optional<Key> key_named(std::string_view name) {
  for (const KeyEntry& entry : key_table()) {
    if (equals_ignoring_case(entry.code, name)) return entry.key;
    for (std::string_view short_form : entry.short_forms)
      if (equals_ignoring_case(short_form, name)) return entry.key;
  }
  return std::nullopt;
}

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

}  // namespace

std::string_view key_code_name(Key key) {
  for (const KeyEntry& entry : key_table())
    if (entry.key == key) return entry.code;
  return "Unknown";
}

std::string to_string(const HotKey& hotkey) {
  std::string text;
  auto add = [&](uint8_t bit, std::string_view name) {
    if (hotkey.modifiers & bit) text.append(name).append("+");
  };
  add(mods::kControl, "Control");
  add(mods::kAlt, "Alt");
  add(mods::kShift, "Shift");
  add(mods::kSuper, host_conventions().super_key_name);
  text.append(key_code_name(hotkey.key));
  return text;
}

std::optional<HotKey> parse_accelerator(std::string_view text) {
  std::vector<std::string_view> tokens;
  for (size_t start = 0;;) {
    const size_t plus = text.find('+', start);
    tokens.push_back(trim(text.substr(start, plus - start)));
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }
  HotKey hotkey;
  for (size_t i = 0; i + 1 < tokens.size(); ++i) {
    const auto bit = tokens[i].empty() ? std::nullopt : modifier_named(tokens[i]);
    if (!bit) return std::nullopt;
    hotkey.modifiers |= *bit;
  }
  if (tokens.back().empty()) return std::nullopt;
  const auto key = key_named(tokens.back());
  if (!key) return std::nullopt;
  hotkey.key = *key;
  return hotkey;
}

std::optional<HotKey> parse_hotkey(const std::string& text) {
  return parse_accelerator(replace_all(text, "CommandOrControl", "CmdOrCtrl"));
}

Status register_hotkey(const AppHandle& app, const std::string& hotkey) {
  HotkeyRegistrar* registrar = app->platform.hotkeys.get();
  if (registrar) app->shell.run_on_main_and_wait([&] { (void)registrar->unregister_all(); });

  const auto combination = parse_hotkey(hotkey);
  if (!combination) return Error{"Invalid hotkey: " + hotkey};
  if (!registrar)
    return Error{"Failed to register hotkey '" + hotkey +
                 "': Unable to register hotkey: global shortcuts are not available"};

  // The App owns the registrar that keeps this handler: a strong reference would be a cycle.
  std::weak_ptr<App> weak_app = app;
  HotkeyHandler handler = [weak_app, gesture = std::make_shared<ShortcutGesture>()](
                              const HotKey&, KeyState state) {
    if (AppHandle locked = weak_app.lock()) on_hotkey_event(locked, *gesture, state);
  };
  // Stays an error if the shell could not run the task (its event loop has ended).
  Status registered = Error{"Unable to register hotkey: the main thread is not running"};
  app->shell.run_on_main_and_wait(
      [&] { registered = registrar->register_hotkey(*combination, std::move(handler)); });
  if (!registered)
    return Error{"Failed to register hotkey '" + hotkey + "': " + registered.error()};
  log_line("app", "Registered hotkey " + hotkey);
  if (const std::string bound = registrar->bound_trigger(); !bound.empty()) {
    log_line("app", "The desktop bound the shortcut to " + bound);
    emit_status(*app, StatusKind::Idle, "Shortcut bound by the desktop: " + bound);
  }
  if (const std::string notice = registrar->notice(); !notice.empty()) {
    log_line("app", notice);
    emit_status(*app, StatusKind::Idle, notice);
  }
  return {};
}

void on_hotkey_event(const AppHandle& app, ShortcutGesture& gesture, KeyState state) {
  const HotkeyMode mode = app->state.settings.get().hotkey_mode;
  const bool recording = recording_or_starting(app->state);
  const ShortcutAction action =
      gesture.on_event(mode, state, recording, ShortcutGesture::Clock::now());
  if (action == ShortcutAction::None) return;
  const RecordingOp op = action == ShortcutAction::Stop ? RecordingOp::Stop : RecordingOp::Start;
  run_recording_op(app, op, report_failure(app, "Hotkey toggle"));
}
}  // namespace hq
