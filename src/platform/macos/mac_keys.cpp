#include "platform/macos/mac_keys.h"

#include <optional>
#include <string>
#include <utility>

namespace hq {
namespace {

struct Entry {
  Key key;
  uint16_t code;  // kVK_* in HIToolbox's Events.h
  char16_t character;
};

// Characters are those of the US layout, the page's own vocabulary ("KeyA" is what types 'a').
constexpr Entry kKeys[] = {
    {Key::KeyA, 0x00, u'a'},
    {Key::KeyB, 0x0B, u'b'},
    {Key::KeyC, 0x08, u'c'},
    {Key::KeyD, 0x02, u'd'},
    {Key::KeyE, 0x0E, u'e'},
    {Key::KeyF, 0x03, u'f'},
    {Key::KeyG, 0x05, u'g'},
    {Key::KeyH, 0x04, u'h'},
    {Key::KeyI, 0x22, u'i'},
    {Key::KeyJ, 0x26, u'j'},
    {Key::KeyK, 0x28, u'k'},
    {Key::KeyL, 0x25, u'l'},
    {Key::KeyM, 0x2E, u'm'},
    {Key::KeyN, 0x2D, u'n'},
    {Key::KeyO, 0x1F, u'o'},
    {Key::KeyP, 0x23, u'p'},
    {Key::KeyQ, 0x0C, u'q'},
    {Key::KeyR, 0x0F, u'r'},
    {Key::KeyS, 0x01, u's'},
    {Key::KeyT, 0x11, u't'},
    {Key::KeyU, 0x20, u'u'},
    {Key::KeyV, 0x09, u'v'},
    {Key::KeyW, 0x0D, u'w'},
    {Key::KeyX, 0x07, u'x'},
    {Key::KeyY, 0x10, u'y'},
    {Key::KeyZ, 0x06, u'z'},
    {Key::Digit0, 0x1D, u'0'},
    {Key::Digit1, 0x12, u'1'},
    {Key::Digit2, 0x13, u'2'},
    {Key::Digit3, 0x14, u'3'},
    {Key::Digit4, 0x15, u'4'},
    {Key::Digit5, 0x17, u'5'},
    {Key::Digit6, 0x16, u'6'},
    {Key::Digit7, 0x1A, u'7'},
    {Key::Digit8, 0x1C, u'8'},
    {Key::Digit9, 0x19, u'9'},
    {Key::Backquote, 0x32, u'`'},
    {Key::Backslash, 0x2A, u'\\'},
    {Key::BracketLeft, 0x21, u'['},
    {Key::BracketRight, 0x1E, u']'},
    {Key::Comma, 0x2B, u','},
    {Key::Equal, 0x18, u'='},
    {Key::Minus, 0x1B, u'-'},
    {Key::Period, 0x2F, u'.'},
    {Key::Quote, 0x27, u'\''},
    {Key::Semicolon, 0x29, u';'},
    {Key::Slash, 0x2C, u'/'},
    // Keys that type no character, or the same one wherever the layout puts letters.
    {Key::F1, 0x7A, 0},
    {Key::F2, 0x78, 0},
    {Key::F3, 0x63, 0},
    {Key::F4, 0x76, 0},
    {Key::F5, 0x60, 0},
    {Key::F6, 0x61, 0},
    {Key::F7, 0x62, 0},
    {Key::F8, 0x64, 0},
    {Key::F9, 0x65, 0},
    {Key::F10, 0x6D, 0},
    {Key::F11, 0x67, 0},
    {Key::F12, 0x6F, 0},
    {Key::F13, 0x69, 0},
    {Key::F14, 0x6B, 0},
    {Key::F15, 0x71, 0},
    {Key::F16, 0x6A, 0},
    {Key::F17, 0x40, 0},
    {Key::F18, 0x4F, 0},
    {Key::F19, 0x50, 0},
    {Key::F20, 0x5A, 0},
    {Key::Space, 0x31, 0},
    {Key::Enter, 0x24, 0},
    {Key::Tab, 0x30, 0},
    {Key::Backspace, 0x33, 0},  // kVK_Delete
    {Key::Delete, 0x75, 0},     // kVK_ForwardDelete
    {Key::Escape, 0x35, 0},
    {Key::ArrowUp, 0x7E, 0},
    {Key::ArrowDown, 0x7D, 0},
    {Key::ArrowLeft, 0x7B, 0},
    {Key::ArrowRight, 0x7C, 0},
    {Key::Home, 0x73, 0},
    {Key::End, 0x77, 0},
    {Key::PageUp, 0x74, 0},
    {Key::PageDown, 0x79, 0},
    {Key::Insert, 0x72, 0},  // kVK_Help, where PC keyboards have Insert
    {Key::Numpad0, 0x52, 0},
    {Key::Numpad1, 0x53, 0},
    {Key::Numpad2, 0x54, 0},
    {Key::Numpad3, 0x55, 0},
    {Key::Numpad4, 0x56, 0},
    {Key::Numpad5, 0x57, 0},
    {Key::Numpad6, 0x58, 0},
    {Key::Numpad7, 0x59, 0},
    {Key::Numpad8, 0x5B, 0},
    {Key::Numpad9, 0x5C, 0},
    {Key::NumpadAdd, 0x45, 0},
    {Key::NumpadDecimal, 0x41, 0},
    {Key::NumpadDivide, 0x4B, 0},
    {Key::NumpadEnter, 0x4C, 0},
    {Key::NumpadEqual, 0x51, 0},
    {Key::NumpadMultiply, 0x43, 0},
    {Key::NumpadSubtract, 0x4E, 0},
};

// The keypad types digits and signs too, but a shortcut recorded as "5" means the main row.
bool is_keypad(uint16_t code) {
  return code == 0x41 || code == 0x43 || code == 0x45 || code == 0x47 ||
         (code >= 0x4B && code <= 0x4E) || (code >= 0x51 && code <= 0x5C && code != 0x5A);
}

char16_t lower_ascii(char16_t c) {
  return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + (u'a' - u'A')) : c;
}

}  // namespace

Result<MacKey> mac_key(Key key) {
  for (const Entry& entry : kKeys)
    if (entry.key == key) return MacKey{entry.code, entry.character};
  // Volume and media keys arrive as system events, not key codes; Mac keyboards have no F21-F24,
  // PrintScreen, ScrollLock or Pause, so the hot key would be registered and never fire.
  return Error{"the key " + std::string(key_code_name(key)) + " does not reach programs on a Mac"};
}

uint16_t key_code_on_layout(const MacKey& key, const KeyboardLayout& layout, bool command) {
  if (key.character == 0) return key.ansi_code;
  const auto types = [&](const LayoutKey& k) {
    return lower_ascii(command ? k.with_command : k.alone) == key.character;
  };
  // Where the layout agrees with the US one, nothing moves.
  for (const LayoutKey& k : layout)
    if (k.code == key.ansi_code && types(k)) return k.code;
  std::optional<uint16_t> found;
  for (const LayoutKey& k : layout)
    if (!is_keypad(k.code) && types(k) && (!found || k.code < *found)) found = k.code;
  return found.value_or(key.ansi_code);
}

uint16_t paste_key_code(const KeyboardLayout& layout) {
  return key_code_on_layout(MacKey{0x09, u'v'}, layout, true);
}

uint16_t typing_key_code(const KeyboardLayout& layout) {
  // Codes that HIToolbox's Events.h names no key for: no modifier, arrow, function or media key
  // sits there, so pressing one does nothing by itself. A layout may still give one a
  // character, hence the check.
  constexpr uint16_t kUnnamedCodes[] = {0x34, 0x42, 0x44, 0x46, 0x4D, 0x6C, 0x70};
  const auto types_something = [&](uint16_t code) {
    for (const LayoutKey& k : layout)
      if (k.code == code) return k.alone != 0 || k.with_command != 0;
    return false;
  };
  for (uint16_t code : kUnnamedCodes)
    if (!types_something(code)) return code;
  return kUnnamedCodes[0];
}

bool option_only_hot_keys_ignored(int macos_major) {
  return macos_major >= 15;
}

std::string hot_key_that_never_fires(const HotKey& hotkey, bool option_only_ignored) {
  const bool option_alone = hotkey.modifiers == mods::kAlt;
  const bool option_shift = hotkey.modifiers == (mods::kAlt | mods::kShift);
  if (option_only_ignored && (option_alone || option_shift))
    return "macOS 15 and later never deliver a shortcut whose only modifiers are Option or "
           "Option+Shift: add Command or Control";
  return {};
}

}  // namespace hq
