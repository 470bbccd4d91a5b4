/*
 * Builds the text of an XKB keymap made for one piece of text, in which each distinct character
 * that gets a key has one of its own, with no modifiers needed. Characters are numbered in order
 * of first appearance, and key_of keeps the evdev code while the keymap text uses that code plus
 * 8.
 */
#include "platform/linux/text_keymap.h"

#include <xkbcommon/xkbcommon.h>

namespace hq {
namespace {

// The XKB key code of evdev key `code`.
constexpr uint32_t kXkbOffset = 8;

void add_key(TextKeymap& keymap, std::string& symbols, char32_t character, uint32_t keysym) {
  // Codes run from 1 without gaps, which finish() relies on when it declares them by counting up
  // to the map's size. For "abba", a gets 1 and b gets 2, declared as <K1> = 9 and <K2> = 10.
  const auto code = static_cast<uint32_t>(keymap.key_of.size() + 1);
  keymap.key_of.emplace(character, code);
  char name[64];
  if (xkb_keysym_get_name(keysym, name, sizeof name) <= 0) return;
  symbols += "  key <K" + std::to_string(code) + "> { [ " + name + " ] };\n";
}

std::string finish(const TextKeymap& keymap, const std::string& symbols) {
  // With a maximum of 255 and the offset of 8, the highest code that fits is 247, a bound
  // kMaxTextKeys has to respect.
  std::string text =
      "xkb_keymap {\nxkb_keycodes \"hushquill\" {\n  minimum = 8;\n  maximum = 255;\n";
  for (std::size_t code = 1; code <= keymap.key_of.size(); ++code)
    text += "  <K" + std::to_string(code) + "> = " + std::to_string(code + kXkbOffset) + ";\n";
  text += "};\n";
  text += "xkb_types \"hushquill\" { include \"complete\" };\n";
  text += "xkb_compat \"hushquill\" { include \"complete\" };\n";
  text += "xkb_symbols \"hushquill\" {\n" + symbols + "};\n";
  text += "};\n";
  return text;
}

}  // namespace

std::optional<uint32_t> keysym_for(char32_t character) {
  // Newline and tab come first because the control-character test below would reject them.
  if (character == U'\n') return XKB_KEY_Return;
  if (character == U'\t') return XKB_KEY_Tab;
  if (character < 0x20 || (character >= 0x7F && character < 0xA0)) return std::nullopt;
  const uint32_t keysym = xkb_utf32_to_keysym(character);
  if (keysym == XKB_KEY_NoSymbol) return std::nullopt;
  return keysym;
}

TextKeymap make_text_keymap(std::u32string_view text) {
  TextKeymap keymap;
  std::string symbols;
  for (char32_t character : text) {
    // Once the limit is reached, later new characters get no key, so a caller must expect key_of
    // to lack some.
    if (keymap.key_of.size() >= kMaxTextKeys) break;
    if (keymap.key_of.contains(character)) continue;
    // A character without a keysym is passed over and uses up no code.
    if (const auto keysym = keysym_for(character)) add_key(keymap, symbols, character, *keysym);
  }
  keymap.xkb_text = finish(keymap, symbols);
  return keymap;
}

TextKeymap make_single_key_keymap(char32_t character) {
  return make_text_keymap(std::u32string_view(&character, 1));
}

}  // namespace hq
