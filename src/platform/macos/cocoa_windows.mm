#include "platform/macos/cocoa_windows.h"

#import <AppKit/AppKit.h>

#include <cstdint>

#include "platform/macos/app_activation.h"
#include "platform/macos/macos_version.h"

// Only properties of windows Qt owns are set here and no object is created or kept, so this file
// is the same with or without ARC.

namespace hq {
namespace {

// On macOS a Qt window's native id is its NSView (QWindow::winId); the NSWindow holds it as its
// content view. Nil before Qt has made the window.
NSWindow* window_of(uint64_t native_id) {
  void* pointer = reinterpret_cast<void*>(static_cast<uintptr_t>(native_id));
#if __has_feature(objc_arc)
  NSView* view = (__bridge NSView*)pointer;
#else
  NSView* view = (NSView*)pointer;
#endif
  return view ? view.window : nil;
}

// Qt makes a tool window an NSPanel. Qt sets the panel's style mask afresh whenever it applies the
// window's flags, so this runs again each time the pill is shown.
void make_pill_nonactivating(NSWindow* window) {
  if (![window isKindOfClass:[NSPanel class]]) return;
  NSPanel* panel = (NSPanel*)window;
  // NSWindowStyleMaskNonactivatingPanel (NSPanel only): a click on the panel does not make
  // Hushquill the active app, so the app the user dictates into keeps the keyboard.
  // WindowDoesNotAcceptFocus alone only keeps the panel from becoming the key window.
  panel.styleMask |= NSWindowStyleMaskNonactivatingPanel;
  // The panel becomes the key window only for a view that asks for the keyboard (none does).
  panel.becomesKeyOnlyIfNeeded = YES;
  // Hushquill is never the active app while the user dictates.
  panel.hidesOnDeactivate = NO;
  // On every Space, over full-screen apps too, and left in place by Mission Control and
  // Command-backtick. Qt keeps what it does not set itself (it sets FullScreenAuxiliary for
  // panels); the behaviours each exclude another, which goes.
  NSWindowCollectionBehavior behavior = panel.collectionBehavior;
  behavior &= ~(NSWindowCollectionBehaviorMoveToActiveSpace |
                NSWindowCollectionBehaviorFullScreenPrimary |
                NSWindowCollectionBehaviorFullScreenNone | NSWindowCollectionBehaviorManaged |
                NSWindowCollectionBehaviorTransient | NSWindowCollectionBehaviorParticipatesInCycle);
  behavior |= NSWindowCollectionBehaviorCanJoinAllSpaces |
              NSWindowCollectionBehaviorFullScreenAuxiliary |
              NSWindowCollectionBehaviorStationary | NSWindowCollectionBehaviorIgnoresCycle;
  panel.collectionBehavior = behavior;
}

class CocoaWindows final : public DesktopWindows {
 public:
  void prepare_pill(uint64_t native_id) override { make_pill_nonactivating(window_of(native_id)); }

  void pill_shown(uint64_t native_id, const WindowPlace&) override {
    make_pill_nonactivating(window_of(native_id));
  }

  void control_shown(uint64_t, const WindowPlace&) override {}

  // An agent app (LSUIElement) is not made active by raising its window, and has no Dock icon or
  // Command-Tab entry that would let the user bring it up: it activates itself, then puts the
  // window in front with the keyboard.
  void bring_forward(uint64_t native_id) override {
    bool activated = false;
    if (activation_call(running_macos_major()) == ActivationCall::Cooperative) {
#ifdef __MAC_14_0
      if (@available(macOS 14.0, *)) {
        [NSApp activate];
        activated = true;
      }
#endif
    }
    if (!activated) [NSApp activateIgnoringOtherApps:YES];
    if (NSWindow* window = window_of(native_id)) [window makeKeyAndOrderFront:nil];
  }
};

}  // namespace

std::unique_ptr<DesktopWindows> make_cocoa_windows() {
  return std::make_unique<CocoaWindows>();
}

}  // namespace hq
