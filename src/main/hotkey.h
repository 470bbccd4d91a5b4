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

namespace hq {

// Main keys, named after the W3C KeyboardEvent.code values ("KeyA", "Digit1", "ArrowUp").
// The list lives in main/hotkey_keys.inc so that each platform maps the same set.
enum class Key : uint16_t {
#define HQ_KEY(id, ...) id,
#include "main/hotkey_keys.inc"
#undef HQ_KEY
};

// Modifier bits of a combination. "CommandOrControl" resolves to Super on Apple and Control
// elsewhere; "Command"/"Cmd"/"Super" is the Command key on Apple and the Super (Mod4) key on X11.
namespace mods {
inline constexpr uint8_t kShift = 1;
inline constexpr uint8_t kControl = 2;
inline constexpr uint8_t kAlt = 4;
inline constexpr uint8_t kSuper = 8;
}  // namespace mods

// A parsed accelerator: a set of modifiers plus one main key.
struct HotKey {
  uint8_t modifiers = 0;
  Key key{};

  // The combination's identity: equal combinations have equal ids, whatever text produced them.
  uint32_t id() const { return (uint32_t{modifiers} << 16) | static_cast<uint16_t>(key); }
  bool operator==(const HotKey&) const = default;
};

// The key's code name, e.g. "KeyA", "F9", "NumpadAdd".
std::string_view key_code_name(Key key);
// Readable form of a combination for messages, e.g. "Control+Shift+Space".
std::string to_string(const HotKey& hotkey);

// The registrar's grammar: "+"-separated tokens, surrounding whitespace ignored, names compared
// without case; every token but the last a modifier, the last the main key.
std::optional<HotKey> parse_accelerator(std::string_view text);
// parse_accelerator after replacing every "CommandOrControl" with "CmdOrCtrl".
std::optional<HotKey> parse_hotkey(const std::string& text);

enum class KeyState { Pressed, Released };
using HotkeyHandler = std::function<void(const HotKey&, KeyState)>;

// Holds system-wide shortcuts in the OS. Every method runs on the main thread, and handlers are
// called there too. Errors are the registrar's own texts, such as
// "HotKey already registered: <combination>" or "Unable to register hotkey: <reason>".
class HotkeyRegistrar {
 public:
  virtual ~HotkeyRegistrar() = default;
  // The handler hears the first press and the release of the key; a held key's repeats are not
  // reported, and the release counts even when the modifiers were let go first.
  virtual Status register_hotkey(const HotKey& hotkey, HotkeyHandler handler) = 0;
  // Releases one shortcut; one that is not held is no error.
  virtual Status unregister_hotkey(const HotKey& hotkey) = 0;
  // Releases every shortcut this registrar holds.
  virtual Status unregister_all() = 0;
  // The trigger the desktop bound for the last registration when it may differ from the one
  // asked for (a desktop portal may ask the user, who may choose another key); empty otherwise.
  virtual std::string bound_trigger() const { return {}; }
};

// Makes `hotkey` the program's only shortcut, toggling recording. Errors:
// "Invalid hotkey: <hotkey>" and "Failed to register hotkey '<hotkey>': <error>".
// On either, no shortcut stays registered. Main thread only.
Status register_hotkey(const AppHandle& app, const std::string& hotkey);

class ShortcutGesture;
// What a shortcut event does, by the setting `hotkeyMode`: in toggle mode a press toggles
// recording and a release does nothing; hold and hybrid also stop on a release
// (main/shortcut_gesture.h). `gesture` belongs to the registered shortcut.
void on_hotkey_event(const AppHandle& app, ShortcutGesture& gesture, KeyState state);

// While a recording runs, Escape cancels it. It is held only for that time, so it reaches other
// programs otherwise, and never when the shortcut itself is on Escape. Failing to hold it (another
// program has it) is only logged. Main thread, called by the recording controller.
void grab_cancel_key(const AppHandle& app);
void release_cancel_key(const AppHandle& app);

}  // namespace hq
