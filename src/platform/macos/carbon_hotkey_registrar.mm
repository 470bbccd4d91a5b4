#include "platform/macos/carbon_hotkey_registrar.h"

#import <Carbon/Carbon.h>
#include <dispatch/dispatch.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/macos/keyboard_layout.h"
#include "platform/macos/mac_keys.h"
#include "platform/macos/macos_version.h"

namespace hq {
namespace {

// Marks our hot keys among the application's events ('HQul').
constexpr OSType kSignature = 0x4851756C;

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
    const Result<MacKey> key = mac_key(hotkey.key);
    if (!key) return Error{"Unable to register hotkey: " + key.error()};
    // RegisterEventHotKey accepts these and the system then never delivers them.
    if (const std::string never = hot_key_that_never_fires(
            hotkey, option_only_hot_keys_ignored(running_macos_major()));
        !never.empty())
      return Error{"Unable to register hotkey: " + never};
    // The key the page recorded is the one that types its character on the layout in use now;
    // the hot key stays on that key when the user switches layouts later.
    const UInt32 code = key_code_on_layout(key.value(), read_keyboard_layout(),
                                           (hotkey.modifiers & mods::kSuper) != 0);
    const EventHotKeyID id = {kSignature, next_id_++};
    EventHotKeyRef ref = nullptr;
    const OSStatus status = RegisterEventHotKey(code, carbon_modifiers(hotkey.modifiers), id,
                                                GetApplicationEventTarget(), 0, &ref);
    if (status == eventHotKeyExistsErr)
      return Error{"HotKey already registered: " + to_string(hotkey)};
    if (status != noErr)
      return Error{"Unable to register hotkey: OSStatus " + std::to_string(status)};
    registrations_.push_back({id.id, ref, hotkey, std::move(handler)});
    return {};
  }

  // Carbon hot keys do not repeat: a held key gives one press and one release.
  Status unregister_hotkey(const HotKey& hotkey) override {
    std::erase_if(registrations_, [&](const Registration& r) {
      if (!(r.hotkey == hotkey)) return false;
      UnregisterEventHotKey(r.ref);
      return true;
    });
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
