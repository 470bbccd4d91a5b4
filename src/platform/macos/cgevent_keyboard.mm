#include "platform/macos/cgevent_keyboard.h"

// Plain C APIs only; no Objective-C objects, so nothing here depends on ARC.
#include <ApplicationServices/ApplicationServices.h>
#include <Carbon/Carbon.h>

#include <memory>
#include <type_traits>

namespace hq {
namespace {

// Typed text rides on this key; the event's Unicode string replaces whatever it would type.
constexpr CGKeyCode kTypingKey = 0;
constexpr CGKeyCode kPasteKey = kVK_ANSI_V;

struct SourceRelease {
  void operator()(CGEventSourceRef source) const { CFRelease(source); }
};
using EventSource = std::unique_ptr<std::remove_pointer_t<CGEventSourceRef>, SourceRelease>;

EventSource make_source() {
  return EventSource(CGEventSourceCreate(kCGEventSourceStateHIDSystemState));
}

// One key press: its key-down and key-up events, released together whatever happens.
class KeyPress {
 public:
  KeyPress(CGEventSourceRef source, CGKeyCode key)
      : down_(CGEventCreateKeyboardEvent(source, key, true)),
        up_(CGEventCreateKeyboardEvent(source, key, false)) {}
  ~KeyPress() {
    if (down_) CFRelease(down_);
    if (up_) CFRelease(up_);
  }
  KeyPress(const KeyPress&) = delete;
  KeyPress& operator=(const KeyPress&) = delete;

  bool made() const { return down_ && up_; }

  void set_text(std::u16string_view text) {
    const auto* units = reinterpret_cast<const UniChar*>(text.data());
    CGEventKeyboardSetUnicodeString(down_, text.size(), units);
    CGEventKeyboardSetUnicodeString(up_, text.size(), units);
  }

  void set_flags(CGEventFlags flags) {
    CGEventSetFlags(down_, flags);
    CGEventSetFlags(up_, flags);
  }

  void post() {
    CGEventPost(kCGHIDEventTap, down_);
    CGEventPost(kCGHIDEventTap, up_);
  }

 private:
  CGEventRef down_;
  CGEventRef up_;
};

static_assert(sizeof(UniChar) == sizeof(char16_t));

class CGEventKeyboard final : public KeyboardEvents {
 public:
  bool is_trusted() override { return AXIsProcessTrusted(); }

  bool begin_typing(std::u16string_view) override {
    source_ = make_source();
    return source_ != nullptr;
  }

  bool type_chunk(std::u16string_view chunk) override {
    if (!source_) return false;
    KeyPress press(source_.get(), kTypingKey);
    if (!press.made()) return false;
    press.set_text(chunk);
    press.post();
    return true;
  }

  void end_typing() override { source_.reset(); }

  bool post_paste() override {
    EventSource source = make_source();
    if (!source) return false;
    KeyPress press(source.get(), kPasteKey);
    if (!press.made()) return false;
    press.set_flags(kCGEventFlagMaskCommand);
    press.post();
    return true;
  }

 private:
  EventSource source_;
};

}  // namespace

std::unique_ptr<KeyboardEvents> make_cgevent_keyboard() {
  return std::make_unique<CGEventKeyboard>();
}

}  // namespace hq
