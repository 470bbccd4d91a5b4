#include "platform/macos/carbon_hotkey_registrar.h"

#import <Carbon/Carbon.h>
#include <dispatch/dispatch.h>

#include <optional>
#include <string>
#include <vector>

namespace hq {
namespace {

// Marks our hot keys among the application's events ('HQul').
constexpr OSType kSignature = 0x4851756C;

// Virtual key codes are positions on the ANSI keyboard, not characters, so no arithmetic.
std::optional<UInt32> virtual_key(Key key) {
  switch (key) {
    case Key::KeyA: return kVK_ANSI_A;
    case Key::KeyB: return kVK_ANSI_B;
    case Key::KeyC: return kVK_ANSI_C;
    case Key::KeyD: return kVK_ANSI_D;
    case Key::KeyE: return kVK_ANSI_E;
    case Key::KeyF: return kVK_ANSI_F;
    case Key::KeyG: return kVK_ANSI_G;
    case Key::KeyH: return kVK_ANSI_H;
    case Key::KeyI: return kVK_ANSI_I;
    case Key::KeyJ: return kVK_ANSI_J;
    case Key::KeyK: return kVK_ANSI_K;
    case Key::KeyL: return kVK_ANSI_L;
    case Key::KeyM: return kVK_ANSI_M;
    case Key::KeyN: return kVK_ANSI_N;
    case Key::KeyO: return kVK_ANSI_O;
    case Key::KeyP: return kVK_ANSI_P;
    case Key::KeyQ: return kVK_ANSI_Q;
    case Key::KeyR: return kVK_ANSI_R;
    case Key::KeyS: return kVK_ANSI_S;
    case Key::KeyT: return kVK_ANSI_T;
    case Key::KeyU: return kVK_ANSI_U;
    case Key::KeyV: return kVK_ANSI_V;
    case Key::KeyW: return kVK_ANSI_W;
    case Key::KeyX: return kVK_ANSI_X;
    case Key::KeyY: return kVK_ANSI_Y;
    case Key::KeyZ: return kVK_ANSI_Z;
    case Key::Digit0: return kVK_ANSI_0;
    case Key::Digit1: return kVK_ANSI_1;
    case Key::Digit2: return kVK_ANSI_2;
    case Key::Digit3: return kVK_ANSI_3;
    case Key::Digit4: return kVK_ANSI_4;
    case Key::Digit5: return kVK_ANSI_5;
    case Key::Digit6: return kVK_ANSI_6;
    case Key::Digit7: return kVK_ANSI_7;
    case Key::Digit8: return kVK_ANSI_8;
    case Key::Digit9: return kVK_ANSI_9;
    case Key::F1: return kVK_F1;
    case Key::F2: return kVK_F2;
    case Key::F3: return kVK_F3;
    case Key::F4: return kVK_F4;
    case Key::F5: return kVK_F5;
    case Key::F6: return kVK_F6;
    case Key::F7: return kVK_F7;
    case Key::F8: return kVK_F8;
    case Key::F9: return kVK_F9;
    case Key::F10: return kVK_F10;
    case Key::F11: return kVK_F11;
    case Key::F12: return kVK_F12;
    case Key::F13: return kVK_F13;
    case Key::F14: return kVK_F14;
    case Key::F15: return kVK_F15;
    case Key::F16: return kVK_F16;
    case Key::F17: return kVK_F17;
    case Key::F18: return kVK_F18;
    case Key::F19: return kVK_F19;
    case Key::F20: return kVK_F20;
    case Key::Space: return kVK_Space;
    case Key::Enter: return kVK_Return;
    case Key::Tab: return kVK_Tab;
    case Key::Backspace: return kVK_Delete;
    case Key::Delete: return kVK_ForwardDelete;
    case Key::Escape: return kVK_Escape;
    case Key::ArrowUp: return kVK_UpArrow;
    case Key::ArrowDown: return kVK_DownArrow;
    case Key::ArrowLeft: return kVK_LeftArrow;
    case Key::ArrowRight: return kVK_RightArrow;
    case Key::Home: return kVK_Home;
    case Key::End: return kVK_End;
    case Key::PageUp: return kVK_PageUp;
    case Key::PageDown: return kVK_PageDown;
    case Key::Insert: return kVK_Help;
    case Key::Backquote: return kVK_ANSI_Grave;
    case Key::Backslash: return kVK_ANSI_Backslash;
    case Key::BracketLeft: return kVK_ANSI_LeftBracket;
    case Key::BracketRight: return kVK_ANSI_RightBracket;
    case Key::Comma: return kVK_ANSI_Comma;
    case Key::Equal: return kVK_ANSI_Equal;
    case Key::Minus: return kVK_ANSI_Minus;
    case Key::Period: return kVK_ANSI_Period;
    case Key::Quote: return kVK_ANSI_Quote;
    case Key::Semicolon: return kVK_ANSI_Semicolon;
    case Key::Slash: return kVK_ANSI_Slash;
    case Key::Numpad0: return kVK_ANSI_Keypad0;
    case Key::Numpad1: return kVK_ANSI_Keypad1;
    case Key::Numpad2: return kVK_ANSI_Keypad2;
    case Key::Numpad3: return kVK_ANSI_Keypad3;
    case Key::Numpad4: return kVK_ANSI_Keypad4;
    case Key::Numpad5: return kVK_ANSI_Keypad5;
    case Key::Numpad6: return kVK_ANSI_Keypad6;
    case Key::Numpad7: return kVK_ANSI_Keypad7;
    case Key::Numpad8: return kVK_ANSI_Keypad8;
    case Key::Numpad9: return kVK_ANSI_Keypad9;
    case Key::NumpadAdd: return kVK_ANSI_KeypadPlus;
    case Key::NumpadDecimal: return kVK_ANSI_KeypadDecimal;
    case Key::NumpadDivide: return kVK_ANSI_KeypadDivide;
    case Key::NumpadEnter: return kVK_ANSI_KeypadEnter;
    case Key::NumpadEqual: return kVK_ANSI_KeypadEquals;
    case Key::NumpadMultiply: return kVK_ANSI_KeypadMultiply;
    case Key::NumpadSubtract: return kVK_ANSI_KeypadMinus;
    case Key::AudioVolumeUp: return kVK_VolumeUp;
    case Key::AudioVolumeDown: return kVK_VolumeDown;
    case Key::AudioVolumeMute: return kVK_Mute;
    default: return std::nullopt;  // F21-F24, the media transport keys, PC-only keys
  }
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
