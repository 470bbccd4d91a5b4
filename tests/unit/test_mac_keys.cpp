// Where the shortcut and the paste chord land on Mac keyboard layouts (tables of the layouts'
// keys, as the macOS layer reads them from the system).
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "main/hotkey.h"
#include "platform/macos/mac_keys.h"

namespace hq {
namespace {

// A few keys of each layout: key code, the character alone, the character with Command.
const KeyboardLayout kUs = {{0x00, u'a', u'a'}, {0x0C, u'q', u'q'}, {0x09, u'v', u'v'},
                            {0x2F, u'.', u'.'}, {0x12, u'1', u'1'}, {0x53, u'1', u'1'}};
// AZERTY swaps A/Q and Z/W and types "&" on the 1 key.
const KeyboardLayout kAzerty = {{0x00, u'q', u'q'}, {0x0C, u'a', u'a'}, {0x09, u'v', u'v'},
                                {0x12, u'&', u'&'}, {0x53, u'1', u'1'}, {0x06, u'w', u'w'},
                                {0x0D, u'z', u'z'}};
// Dvorak types "v" at the ANSI period key; "Dvorak - QWERTY ⌘" keeps QWERTY under Command.
const KeyboardLayout kDvorak = {{0x09, u'k', u'k'}, {0x2F, u'v', u'v'}, {0x00, u'a', u'a'}};
const KeyboardLayout kDvorakQwertyCommand = {{0x09, u'k', u'v'}, {0x2F, u'v', u'.'}};
const KeyboardLayout kRussian = {{0x00, u'ф', u'a'}, {0x09, u'м', u'v'}};

uint16_t code_for(Key key, const KeyboardLayout& layout, bool command = false) {
  const Result<MacKey> mac = mac_key(key);
  EXPECT_TRUE(mac) << key_code_name(key);
  return mac ? key_code_on_layout(mac.value(), layout, command) : 0xFFFF;
}

TEST(MacKeys, TheShortcutIsTheKeyThatTypesItsCharacter) {
  struct Case {
    const char* name;
    Key key;
    const KeyboardLayout* layout;
    bool command;
    uint16_t code;
  };
  const Case cases[] = {
      {"US: the ANSI position", Key::KeyA, &kUs, false, 0x00},
      {"AZERTY: A sits where US has Q", Key::KeyA, &kAzerty, false, 0x0C},
      {"AZERTY: Z sits where US has W", Key::KeyZ, &kAzerty, false, 0x0D},
      {"Dvorak: V sits on the period key", Key::KeyV, &kDvorak, false, 0x2F},
      {"Dvorak - QWERTY with Command", Key::KeyV, &kDvorakQwertyCommand, true, 0x09},
      {"Russian types no Latin letter alone", Key::KeyA, &kRussian, false, 0x00},
      {"digits on the main row, never the keypad", Key::Digit1, &kUs, false, 0x12},
      {"AZERTY types 1 only on the keypad: ANSI position", Key::Digit1, &kAzerty, false, 0x12},
      {"keys without a character keep their code", Key::F9, &kAzerty, false, 0x65},
      {"the keypad keeps its code", Key::Numpad1, &kAzerty, false, 0x53},
      {"no layout read: ANSI position", Key::KeyQ, nullptr, false, 0x0C},
  };
  const KeyboardLayout empty;
  for (const Case& c : cases)
    EXPECT_EQ(code_for(c.key, c.layout ? *c.layout : empty, c.command), c.code) << c.name;
}

TEST(MacKeys, PasteUsesTheKeyThatTypesVWithCommand) {
  EXPECT_EQ(paste_key_code(kUs), 0x09);
  EXPECT_EQ(paste_key_code(kDvorak), 0x2F);
  EXPECT_EQ(paste_key_code(kDvorakQwertyCommand), 0x09);
  EXPECT_EQ(paste_key_code(kRussian), 0x09);
  EXPECT_EQ(paste_key_code({}), 0x09);
}

TEST(MacKeys, KeysThatNeverArriveAreRefusedByName) {
  for (Key key : {Key::AudioVolumeUp, Key::AudioVolumeDown, Key::AudioVolumeMute,
                  Key::MediaPlayPause, Key::F21, Key::F24, Key::PrintScreen, Key::Pause}) {
    const Result<MacKey> mac = mac_key(key);
    ASSERT_FALSE(mac) << key_code_name(key);
    EXPECT_EQ(mac.error(),
              "the key " + std::string(key_code_name(key)) + " does not reach programs on a Mac");
  }
}

TEST(MacKeys, TypedTextRidesOnAKeyThatTypesNothing) {
  // A layout that gives the first unnamed code a character moves the text to the next one.
  const KeyboardLayout odd = {{0x34, u'x', u'x'}, {0x42, 0, 0}};
  const KeyboardLayout all_taken = {{0x34, u'1', 0}, {0x42, u'2', 0}, {0x44, u'3', 0},
                                    {0x46, u'4', 0}, {0x4D, u'5', 0}, {0x6C, 0, u'6'},
                                    {0x70, u'7', 0}};
  EXPECT_EQ(typing_key_code(kUs), 0x34);
  EXPECT_EQ(typing_key_code({}), 0x34);
  EXPECT_EQ(typing_key_code(odd), 0x42);
  EXPECT_EQ(typing_key_code(all_taken), 0x34);
  // Never the key for "a" (0), nor any key a shortcut or the paste chord uses.
#define HQ_KEY(id, ...)                                                         \
  if (const Result<MacKey> mac = mac_key(Key::id); mac) {                       \
    EXPECT_NE(typing_key_code(kAzerty), mac.value().ansi_code) << #id;          \
  }
#include "platform/keys.inc"
#undef HQ_KEY
}

// macOS 15 registers these shortcuts and never delivers them: the registrar refuses them there.
TEST(MacKeys, OptionOnlyShortcutsAreRefusedFromMacOS15) {
  struct Case {
    const char* text;
    int macos;
    bool refused;
  };
  const Case cases[] = {
      {"Alt+R", 15, true},         {"Option+Shift+R", 15, true},  {"Alt+Shift+Space", 26, true},
      {"Alt+R", 14, false},        {"Option+Shift+R", 13, false}, {"Alt+Command+R", 15, false},
      {"Control+Alt+R", 15, false}, {"Shift+R", 15, false},       {"F9", 15, false},
      {"CommandOrControl+Shift+Space", 15, false},
  };
  for (const Case& c : cases) {
    const auto hotkey = parse_hotkey(c.text);
    ASSERT_TRUE(hotkey) << c.text;
    const std::string why = hot_key_that_never_fires(*hotkey, option_only_hot_keys_ignored(c.macos));
    EXPECT_EQ(!why.empty(), c.refused) << c.text << " on macOS " << c.macos;
  }
  EXPECT_EQ(hot_key_that_never_fires(*parse_hotkey("Alt+R"), true),
            "macOS 15 and later never deliver a shortcut whose only modifiers are Option or "
            "Option+Shift: add Command or Control");
}

// Every key of the grammar either has a code or a refusal, and no two keys share a code.
TEST(MacKeys, EveryKeyHasItsOwnCodeOrARefusal) {
  std::set<uint16_t> codes;
  int mapped = 0;
#define HQ_KEY(id, ...)                                             \
  if (const Result<MacKey> mac = mac_key(Key::id); mac) {           \
    EXPECT_TRUE(codes.insert(mac.value().ansi_code).second) << #id; \
    ++mapped;                                                       \
  }
#include "platform/keys.inc"
#undef HQ_KEY
  EXPECT_EQ(mapped, 99);
}

}  // namespace
}  // namespace hq
