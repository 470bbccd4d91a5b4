#pragma once
// Where the shortcut's key and the paste key sit on a Mac keyboard. Free of Apple headers so that
// these rules are tested on every system. Key codes are Carbon's virtual key codes (kVK_* in
// HIToolbox's Events.h): positions on the ANSI keyboard, not characters.

#include <cstdint>
#include <string>
#include <vector>

#include "base/result.h"
#include "platform/platform.h"

namespace hq {

// One key of the current keyboard layout and what it types on its own and with Command held
// (0: nothing). Layouts such as "Dvorak - QWERTY ⌘" type other letters with Command held.
struct LayoutKey {
  uint16_t code = 0;
  char16_t alone = 0;
  char16_t with_command = 0;
};
using KeyboardLayout = std::vector<LayoutKey>;

// A main key on a Mac: its ANSI position and, for a key that types a character ("KeyA" types
// 'a', "Minus" '-'), that character, by which the key is found on the user's layout.
struct MacKey {
  uint16_t ansi_code = 0;
  char16_t character = 0;  // 0: the key is found by position (F-keys, arrows, keypad, ...)
};

// Keys that never reach a program as key codes on a Mac (the volume and media keys, F21-F24,
// PrintScreen, ScrollLock, Pause) are an error naming the key.
Result<MacKey> mac_key(Key key);

// The key code that types `key`'s character on `layout` (with Command held when `command`), so
// the shortcut is the key the user sees labelled with it and the page recorded; the ANSI
// position when the layout types it nowhere (Cyrillic, Greek) or the key has no character.
uint16_t key_code_on_layout(const MacKey& key, const KeyboardLayout& layout, bool command);

// The key that pastes together with Command: whichever key types "v" with Command held.
uint16_t paste_key_code(const KeyboardLayout& layout);

// The key typed text rides on (the events carry the text as their Unicode string): one that
// types nothing on `layout`, neither alone nor with Command, and does nothing else. Apple warns
// that some frameworks ignore the string and translate the key code; on such a key they read
// nothing, rather than a letter repeated for every chunk.
uint16_t typing_key_code(const KeyboardLayout& layout);

// Since macOS 15 the system never delivers a Carbon hot key whose only modifiers are Option or
// Option+Shift (it would let a program read what is typed with Option). Whether that holds on
// macOS `major`.
bool option_only_hot_keys_ignored(int macos_major);
// Why `hotkey` would be registered and never fire, for the registrar's refusal; empty when it
// fires. `option_only_ignored`: option_only_hot_keys_ignored() of the running system.
std::string hot_key_that_never_fires(const HotKey& hotkey, bool option_only_ignored);

}  // namespace hq
