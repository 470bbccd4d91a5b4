#include "platform/macos/carbon_hotkey_registrar.h"

#import <Carbon/Carbon.h>
#include <dispatch/dispatch.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace hq {
namespace {

// Marks our hot keys among the application's events ('HQul').
constexpr OSType kSignature = 0x4851756C;

// Virtual key codes are positions on the ANSI keyboard, not characters, so no arithmetic.
// Keys missing here (F21-F24, the media transport keys, PC-only keys) cannot be hot keys.
std::optional<UInt32> virtual_key(Key key) {
  static const std::pair<Key, UInt32> kCodes[] = {
      {Key::KeyA, kVK_ANSI_A},
      {Key::KeyB, kVK_ANSI_B},
      {Key::KeyC, kVK_ANSI_C},
      {Key::KeyD, kVK_ANSI_D},
      {Key::KeyE, kVK_ANSI_E},
      {Key::KeyF, kVK_ANSI_F},
      {Key::KeyG, kVK_ANSI_G},
      {Key::KeyH, kVK_ANSI_H},
      {Key::KeyI, kVK_ANSI_I},
      {Key::KeyJ, kVK_ANSI_J},
      {Key::KeyK, kVK_ANSI_K},
      {Key::KeyL, kVK_ANSI_L},
      {Key::KeyM, kVK_ANSI_M},
      {Key::KeyN, kVK_ANSI_N},
      {Key::KeyO, kVK_ANSI_O},
      {Key::KeyP, kVK_ANSI_P},
      {Key::KeyQ, kVK_ANSI_Q},
      {Key::KeyR, kVK_ANSI_R},
      {Key::KeyS, kVK_ANSI_S},
      {Key::KeyT, kVK_ANSI_T},
      {Key::KeyU, kVK_ANSI_U},
      {Key::KeyV, kVK_ANSI_V},
      {Key::KeyW, kVK_ANSI_W},
      {Key::KeyX, kVK_ANSI_X},
      {Key::KeyY, kVK_ANSI_Y},
      {Key::KeyZ, kVK_ANSI_Z},
      {Key::Digit0, kVK_ANSI_0},
      {Key::Digit1, kVK_ANSI_1},
      {Key::Digit2, kVK_ANSI_2},
      {Key::Digit3, kVK_ANSI_3},
      {Key::Digit4, kVK_ANSI_4},
      {Key::Digit5, kVK_ANSI_5},
      {Key::Digit6, kVK_ANSI_6},
      {Key::Digit7, kVK_ANSI_7},
      {Key::Digit8, kVK_ANSI_8},
      {Key::Digit9, kVK_ANSI_9},
      {Key::F1, kVK_F1},
      {Key::F2, kVK_F2},
      {Key::F3, kVK_F3},
      {Key::F4, kVK_F4},
      {Key::F5, kVK_F5},
      {Key::F6, kVK_F6},
      {Key::F7, kVK_F7},
      {Key::F8, kVK_F8},
      {Key::F9, kVK_F9},
      {Key::F10, kVK_F10},
      {Key::F11, kVK_F11},
      {Key::F12, kVK_F12},
      {Key::F13, kVK_F13},
      {Key::F14, kVK_F14},
      {Key::F15, kVK_F15},
      {Key::F16, kVK_F16},
      {Key::F17, kVK_F17},
      {Key::F18, kVK_F18},
      {Key::F19, kVK_F19},
      {Key::F20, kVK_F20},
      {Key::Space, kVK_Space},
      {Key::Enter, kVK_Return},
      {Key::Tab, kVK_Tab},
      {Key::Backspace, kVK_Delete},
      {Key::Delete, kVK_ForwardDelete},
      {Key::Escape, kVK_Escape},
      {Key::ArrowUp, kVK_UpArrow},
      {Key::ArrowDown, kVK_DownArrow},
      {Key::ArrowLeft, kVK_LeftArrow},
      {Key::ArrowRight, kVK_RightArrow},
      {Key::Home, kVK_Home},
      {Key::End, kVK_End},
      {Key::PageUp, kVK_PageUp},
      {Key::PageDown, kVK_PageDown},
      {Key::Insert, kVK_Help},
      {Key::Backquote, kVK_ANSI_Grave},
      {Key::Backslash, kVK_ANSI_Backslash},
      {Key::BracketLeft, kVK_ANSI_LeftBracket},
      {Key::BracketRight, kVK_ANSI_RightBracket},
      {Key::Comma, kVK_ANSI_Comma},
      {Key::Equal, kVK_ANSI_Equal},
      {Key::Minus, kVK_ANSI_Minus},
      {Key::Period, kVK_ANSI_Period},
      {Key::Quote, kVK_ANSI_Quote},
      {Key::Semicolon, kVK_ANSI_Semicolon},
      {Key::Slash, kVK_ANSI_Slash},
      {Key::Numpad0, kVK_ANSI_Keypad0},
      {Key::Numpad1, kVK_ANSI_Keypad1},
      {Key::Numpad2, kVK_ANSI_Keypad2},
      {Key::Numpad3, kVK_ANSI_Keypad3},
      {Key::Numpad4, kVK_ANSI_Keypad4},
      {Key::Numpad5, kVK_ANSI_Keypad5},
      {Key::Numpad6, kVK_ANSI_Keypad6},
      {Key::Numpad7, kVK_ANSI_Keypad7},
      {Key::Numpad8, kVK_ANSI_Keypad8},
      {Key::Numpad9, kVK_ANSI_Keypad9},
      {Key::NumpadAdd, kVK_ANSI_KeypadPlus},
      {Key::NumpadDecimal, kVK_ANSI_KeypadDecimal},
      {Key::NumpadDivide, kVK_ANSI_KeypadDivide},
      {Key::NumpadEnter, kVK_ANSI_KeypadEnter},
      {Key::NumpadEqual, kVK_ANSI_KeypadEquals},
      {Key::NumpadMultiply, kVK_ANSI_KeypadMultiply},
      {Key::NumpadSubtract, kVK_ANSI_KeypadMinus},
      {Key::AudioVolumeUp, kVK_VolumeUp},
      {Key::AudioVolumeDown, kVK_VolumeDown},
      {Key::AudioVolumeMute, kVK_Mute},
  };
  for (const auto& [k, code] : kCodes)
    if (k == key) return code;
  return std::nullopt;
}

UInt32 carbon_modifiers(uint8_t modifiers) {
  UInt32 out = 0;
  if (modifiers & mods::kShift) out |= shiftKey;
  if (modifiers & mods::kControl) out |= controlKey;
  if (modifiers & mods::kAlt) out |= optionKey;
  if (modifiers & mods::kSuper) out |= cmdKey;
  return out;
}

struct Registration {
  UInt32 id;
  EventHotKeyRef ref;
  HotKey hotkey;
  HotkeyHandler handler;
};

class CarbonHotkeyRegistrar final : public HotkeyRegistrar {
 public:
  CarbonHotkeyRegistrar() {
    const EventTypeSpec types[] = {{kEventClassKeyboard, kEventHotKeyPressed},
                                   {kEventClassKeyboard, kEventHotKeyReleased}};
    install_status_ = InstallEventHandler(GetApplicationEventTarget(), &on_event, 2, types, this,
                                          &event_handler_);
  }

  ~CarbonHotkeyRegistrar() override {
    (void)unregister_all();
    if (event_handler_) RemoveEventHandler(event_handler_);
  }

  Status register_hotkey(const HotKey& hotkey, HotkeyHandler handler) override {
    if (install_status_ != noErr)
      return Error{"Unable to register hotkey: no event handler (OSStatus " +
                   std::to_string(install_status_) + ")"};
    const auto key = virtual_key(hotkey.key);
    if (!key)
      return Error{"Unable to register hotkey: the key " + std::string(key_code_name(hotkey.key)) +
                   " has no macOS key code"};
    const EventHotKeyID id = {kSignature, next_id_++};
    EventHotKeyRef ref = nullptr;
    const OSStatus status = RegisterEventHotKey(*key, carbon_modifiers(hotkey.modifiers), id,
                                                GetApplicationEventTarget(), 0, &ref);
    if (status == eventHotKeyExistsErr)
      return Error{"HotKey already registered: " + to_string(hotkey)};
    if (status != noErr)
      return Error{"Unable to register hotkey: OSStatus " + std::to_string(status)};
    registrations_.push_back({id.id, ref, hotkey, std::move(handler)});
    return {};
  }

  Status unregister_all() override {
    for (const Registration& r : registrations_) UnregisterEventHotKey(r.ref);
    registrations_.clear();
    return {};
  }

 private:
  static OSStatus on_event(EventHandlerCallRef, EventRef event, void* self_pointer) {
    auto* self = static_cast<CarbonHotkeyRegistrar*>(self_pointer);
    EventHotKeyID id = {};
    if (GetEventParameter(event, kEventParamDirectObject, typeEventHotKeyID, nullptr, sizeof id,
                          nullptr, &id) != noErr ||
        id.signature != kSignature)
      return eventNotHandledErr;
    const KeyState state =
        GetEventKind(event) == kEventHotKeyReleased ? KeyState::Released : KeyState::Pressed;
    for (const Registration& r : self->registrations_) {
      if (r.id != id.id) continue;
      // Run the handler after this callback: it may block (stopping a recording waits for the
      // capture) or register another shortcut, which edits registrations_.
      HotkeyHandler handler = r.handler;
      const HotKey hotkey = r.hotkey;
      dispatch_async(dispatch_get_main_queue(), ^{
        handler(hotkey, state);
      });
      return noErr;
    }
    return eventNotHandledErr;
  }

  OSStatus install_status_ = noErr;
  EventHandlerRef event_handler_ = nullptr;
  UInt32 next_id_ = 1;
  std::vector<Registration> registrations_;
};

}  // namespace

std::unique_ptr<HotkeyRegistrar> make_carbon_hotkey_registrar() {
  return std::make_unique<CarbonHotkeyRegistrar>();
}

}  // namespace hq
