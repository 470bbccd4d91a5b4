#include "platform/macos/cgevent_keyboard.h"

// The keys are plain C APIs. The focused application is asked of AppKit, whose objects are only
// read here, never owned, so nothing depends on ARC.
#import <AppKit/AppKit.h>
#include <ApplicationServices/ApplicationServices.h>
#include <Carbon/Carbon.h>

#include <chrono>
#include <memory>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>

namespace hq {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr milliseconds kModifierPoll{10};
// A modifier still held this long is not the shortcut being let go; go on anyway.
constexpr milliseconds kModifierWaitLimit{3000};
constexpr CGEventFlags kModifierFlags = kCGEventFlagMaskShift | kCGEventFlagMaskControl |
                                        kCGEventFlagMaskAlternate | kCGEventFlagMaskCommand;

// Waits until the user lets go of every modifier (the shortcut that stopped the recording may
// still be down: the target would see Command+letters). CGEventSourceFlagsState reads the
// keyboard's state as the hardware reports it.
void wait_for_modifiers_released() {
  const auto deadline = Clock::now() + kModifierWaitLimit;
  while ((CGEventSourceFlagsState(kCGEventSourceStateHIDSystemState) & kModifierFlags) != 0 &&
         Clock::now() < deadline)
    std::this_thread::sleep_for(kModifierPoll);
}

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

  // Replaces the flags the event took from the source's state (a key still held, Caps Lock).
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
  explicit CGEventKeyboard(std::shared_ptr<KeyboardLayoutCache> layout)
      : layout_(std::move(layout)) {}

  // The check that belongs to posting events (CGPreflightPostEventAccess, macOS 10.15).
  bool is_trusted() override { return CGPreflightPostEventAccess(); }

  // IsSecureEventInputEnabled (HIToolbox) answers for the whole system: some process holds
  // Secure Event Input, the app in front (a password field, a terminal's secure keyboard entry)
  // or one in the background that never let it go. Which one is not told.
  bool input_is_secured() override { return IsSecureEventInputEnabled(); }

  // The frontmost application is the one that receives key events (NSWorkspace, macOS 10.7). Its
  // window's title would take the Accessibility API: left empty.
  std::optional<FocusedApp> focused_app() override {
    @autoreleasepool {
      NSString* bundle = NSWorkspace.sharedWorkspace.frontmostApplication.bundleIdentifier;
      // None in front, or a program without a bundle: nothing a rule can name.
      const char* name = bundle ? bundle.UTF8String : nullptr;
      if (!name || !*name) return std::nullopt;
      return FocusedApp{{name}, {}};
    }
  }

  bool begin_typing(std::u16string_view) override {
    source_ = make_source();
    if (!source_) return false;
    // The events carry the text as their Unicode string (CGEventKeyboardSetUnicodeString), which
    // replaces what their key would type. Apple notes that some frameworks ignore that string
    // and translate the key code instead: on a key that types nothing they find nothing.
    typing_key_ = typing_key_code(layout_->current());
    wait_for_modifiers_released();
    return true;
  }

  bool type_chunk(std::u16string_view chunk) override {
    if (!source_) return false;
    KeyPress press(source_.get(), typing_key_);
    if (!press.made()) return false;
    press.set_text(chunk);
    press.set_flags(0);
    press.post();
    return true;
  }

  void end_typing() override { source_.reset(); }

  bool post_paste() override {
    EventSource source = make_source();
    if (!source) return false;
    wait_for_modifiers_released();
    KeyPress press(source.get(), paste_key_code(layout_->current()));
    if (!press.made()) return false;
    press.set_flags(kCGEventFlagMaskCommand);
    press.post();
    return true;
  }

 private:
  std::shared_ptr<KeyboardLayoutCache> layout_;
  EventSource source_;
  CGKeyCode typing_key_ = 0;
};

}  // namespace

std::unique_ptr<KeyboardEvents> make_cgevent_keyboard(std::shared_ptr<KeyboardLayoutCache> layout) {
  return std::make_unique<CGEventKeyboard>(std::move(layout));
}

}  // namespace hq
