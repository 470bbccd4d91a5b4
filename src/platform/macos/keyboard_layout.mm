#include "platform/macos/keyboard_layout.h"

// Plain C APIs only; no Objective-C objects, so nothing here depends on ARC.
#include <Carbon/Carbon.h>

#include <mutex>

namespace hq {
namespace {

constexpr UInt16 kKeyCodes = 128;

// The one character a key types with `modifiers` (Carbon's modifier bits), 0 for none or many.
char16_t typed_character(const UCKeyboardLayout* layout, UInt16 code, UInt32 modifiers) {
  UInt32 dead_key_state = 0;
  UniChar chars[4] = {};
  UniCharCount length = 0;
  // UCKeyTranslate takes the modifier bits shifted down by 8; dead keys are not composed, so
  // a key that only starts an accent types nothing here.
  const OSStatus status =
      UCKeyTranslate(layout, code, kUCKeyActionDown, (modifiers >> 8) & 0xFF, LMGetKbdType(),
                     kUCKeyTranslateNoDeadKeysMask, &dead_key_state, 4, &length, chars);
  return status == noErr && length == 1 ? static_cast<char16_t>(chars[0]) : 0;
}

class CachedLayout final : public KeyboardLayoutCache {
 public:
  CachedLayout() : layout_(read_keyboard_layout()) {
    // Posted on the main thread's run loop, where it was registered.
    CFNotificationCenterAddObserver(CFNotificationCenterGetDistributedCenter(), this, &on_change,
                                    kTISNotifySelectedKeyboardInputSourceChanged, nullptr,
                                    CFNotificationSuspensionBehaviorDeliverImmediately);
  }

  ~CachedLayout() override {
    CFNotificationCenterRemoveObserver(CFNotificationCenterGetDistributedCenter(), this,
                                       kTISNotifySelectedKeyboardInputSourceChanged, nullptr);
  }

  KeyboardLayout current() const override {
    std::lock_guard lock(mutex_);
    return layout_;
  }

 private:
  static void on_change(CFNotificationCenterRef, void* observer, CFNotificationName, const void*,
                        CFDictionaryRef) {
    auto* self = static_cast<CachedLayout*>(observer);
    KeyboardLayout layout = read_keyboard_layout();
    std::lock_guard lock(self->mutex_);
    self->layout_ = std::move(layout);
  }

  mutable std::mutex mutex_;
  KeyboardLayout layout_;
};

}  // namespace

KeyboardLayout read_keyboard_layout() {
  KeyboardLayout keys;
  // The keyboard layout beneath any input method (Kotoeri, Pinyin); an input method itself has
  // no key layout data.
  TISInputSourceRef source = TISCopyCurrentKeyboardLayoutInputSource();
  if (!source) return keys;
  const auto data = static_cast<CFDataRef>(
      TISGetInputSourceProperty(source, kTISPropertyUnicodeKeyLayoutData));  // not owned
  if (data) {
    const auto* layout = reinterpret_cast<const UCKeyboardLayout*>(CFDataGetBytePtr(data));
    keys.reserve(kKeyCodes);
    for (UInt16 code = 0; code < kKeyCodes; ++code)
      keys.push_back(
          {code, typed_character(layout, code, 0), typed_character(layout, code, cmdKey)});
  }
  CFRelease(source);
  return keys;
}

std::shared_ptr<KeyboardLayoutCache> make_keyboard_layout_cache() {
  return std::make_shared<CachedLayout>();
}

}  // namespace hq
