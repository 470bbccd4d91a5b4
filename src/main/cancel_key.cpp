#include "main/cancel_key.h"

#include <vector>

#include "main/hotkey.h"
#include "main/recording.h"
#include "store/paths.h"

namespace hq {
namespace {

// Escape alone, and while a hold runs also with the shortcut's modifiers, which are down then.
std::vector<HotKey> cancel_keys(const App& app) {
  const AppSettings settings = app.state.settings.get();
  const auto shortcut = parse_hotkey(settings.hotkey);
  if (shortcut && shortcut->key == Key::Escape) return {};
  std::vector<HotKey> keys = {HotKey{0, Key::Escape}};
  if (shortcut && shortcut->modifiers && settings.hotkey_mode != HotkeyMode::Toggle)
    keys.push_back(HotKey{shortcut->modifiers, Key::Escape});
  return keys;
}

}  // namespace

// Queued on the main thread (the registrar lives there) in the order the recording changes, so a
// release never overtakes its grab.
void grab_cancel_key(const AppHandle& app) {
  if (!app->platform.hotkeys) return;
  app->shell.run_on_main([weak_app = std::weak_ptr<App>(app)] {
    AppHandle app = weak_app.lock();
    if (!app || !app->state.is_recording.get()) return;
    for (const HotKey& key : cancel_keys(*app)) {
      const Status grabbed =
          app->platform.hotkeys->grab_briefly(key, [weak_app](const HotKey&, KeyState state) {
            AppHandle locked = weak_app.lock();
            if (locked && state == KeyState::Pressed) (void)cancel_recording_inner(locked);
          });
      if (!grabbed) log_line("app", "Escape does not cancel this recording: " + grabbed.error());
    }
  });
}

// Each of `keys`, pressed while a transcription is delivered, cancels the delivery.
void grab_to_cancel_delivery(const AppHandle& app, std::vector<HotKey> keys,
                             std::string why_not) {
  if (!app->platform.hotkeys) return;
  app->shell.run_on_main([weak_app = std::weak_ptr<App>(app), keys = std::move(keys),
                          why_not = std::move(why_not)] {
    AppHandle app = weak_app.lock();
    if (!app || !app->state.is_transcribing.get() || cancel_keys(*app).empty()) return;
    for (const HotKey& key : keys) {
      const Status grabbed =
          app->platform.hotkeys->grab_briefly(key, [weak_app](const HotKey&, KeyState state) {
            AppHandle locked = weak_app.lock();
            if (locked && state == KeyState::Pressed) (void)cancel_recording_inner(locked);
          });
      if (!grabbed) log_line("app", why_not + grabbed.error());
    }
  });
}

void grab_cancel_key_for_typing(const AppHandle& app) {
  grab_to_cancel_delivery(app, {HotKey{0, Key::Escape}}, "Escape does not stop this typing: ");
}

void grab_cancel_key_while_keys_held(const AppHandle& app) {
  std::vector<HotKey> keys = {HotKey{0, Key::Escape}};
  const auto shortcut = parse_hotkey(app->state.settings.get().hotkey);
  if (shortcut && shortcut->modifiers) keys.push_back(HotKey{shortcut->modifiers, Key::Escape});
  grab_to_cancel_delivery(app, std::move(keys), "Escape does not end the wait for held keys: ");
}

void release_cancel_key(const AppHandle& app) {
  if (!app->platform.hotkeys) return;
  app->shell.run_on_main([weak_app = std::weak_ptr<App>(app)] {
    AppHandle app = weak_app.lock();
    if (!app) return;
    // Whatever the settings were when it was grabbed: every Escape combination.
    constexpr uint8_t kAllModifiers = mods::kShift | mods::kControl | mods::kAlt | mods::kSuper;
    for (uint8_t modifiers = 0; modifiers <= kAllModifiers; ++modifiers)
      (void)app->platform.hotkeys->unregister_hotkey(HotKey{modifiers, Key::Escape});
  });
}

}  // namespace hq
