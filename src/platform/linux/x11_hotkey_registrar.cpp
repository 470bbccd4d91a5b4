/*
 * Turns shortcuts into key grabs on the root windows of Qt's own X11 connection and reports when a
 * grabbed key goes down and comes up. Registering resolves a key to a keysym, then to a keycode of
 * the current keyboard, and grabs that keycode; the list of registrations is what the native event
 * filter compares incoming key events with. Each registration also carries the press state that
 * keeps auto-repeat from counting as new presses. Nothing locks that list, so registering,
 * unregistering and the filter have to run on one thread. Without Qt's xcb platform there is no
 * connection, and registering returns an error.
 */
#include "platform/linux/x11_hotkey_registrar.h"

// Qt before any X11 header: Xlib's macros (Bool, Status) break Qt's headers.
#include <QAbstractNativeEventFilter>
#include <QByteArray>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QMetaObject>

#include <X11/XF86keysym.h>
#include <X11/keysym.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace hq {
namespace {

// The four ranges are computed by offset, so they need the Key enumerators of each range to be
// consecutive: KeyC is XK_a + 2, which is XK_c. Letters give the lowercase keysym, the one found
// at the unshifted level. Returns 0 for a key with no keysym, which register_hotkey reports as not
// on the keyboard.
uint32_t keysym_for(Key key) {
  const auto k = static_cast<uint16_t>(key);
  if (k >= uint16_t(Key::KeyA) && k <= uint16_t(Key::KeyZ)) return XK_a + (k - uint16_t(Key::KeyA));
  if (k >= uint16_t(Key::Digit0) && k <= uint16_t(Key::Digit9))
    return XK_0 + (k - uint16_t(Key::Digit0));
  if (k >= uint16_t(Key::F1) && k <= uint16_t(Key::F24)) return XK_F1 + (k - uint16_t(Key::F1));
  if (k >= uint16_t(Key::Numpad0) && k <= uint16_t(Key::Numpad9))
    return XK_KP_0 + (k - uint16_t(Key::Numpad0));
  // MediaPlayPause and MediaPlay share one keysym and so one keycode: with equal modifiers, the
  // second to be registered is refused as a duplicate.
  static const std::pair<Key, uint32_t> kKeysyms[] = {
      {Key::Space, XK_space},
      {Key::Enter, XK_Return},
      {Key::Tab, XK_Tab},
      {Key::Backspace, XK_BackSpace},
      {Key::Delete, XK_Delete},
      {Key::Escape, XK_Escape},
      {Key::ArrowUp, XK_Up},
      {Key::ArrowDown, XK_Down},
      {Key::ArrowLeft, XK_Left},
      {Key::ArrowRight, XK_Right},
      {Key::Home, XK_Home},
      {Key::End, XK_End},
      {Key::PageUp, XK_Prior},
      {Key::PageDown, XK_Next},
      {Key::Insert, XK_Insert},
      {Key::PrintScreen, XK_Print},
      {Key::ScrollLock, XK_Scroll_Lock},
      {Key::Pause, XK_Pause},
      {Key::Backquote, XK_grave},
      {Key::Backslash, XK_backslash},
      {Key::BracketLeft, XK_bracketleft},
      {Key::BracketRight, XK_bracketright},
      {Key::Comma, XK_comma},
      {Key::Equal, XK_equal},
      {Key::Minus, XK_minus},
      {Key::Period, XK_period},
      {Key::Quote, XK_apostrophe},
      {Key::Semicolon, XK_semicolon},
      {Key::Slash, XK_slash},
      {Key::NumpadAdd, XK_KP_Add},
      {Key::NumpadDecimal, XK_KP_Decimal},
      {Key::NumpadDivide, XK_KP_Divide},
      {Key::NumpadEnter, XK_KP_Enter},
      {Key::NumpadEqual, XK_KP_Equal},
      {Key::NumpadMultiply, XK_KP_Multiply},
      {Key::NumpadSubtract, XK_KP_Subtract},
      {Key::AudioVolumeUp, XF86XK_AudioRaiseVolume},
      {Key::AudioVolumeDown, XF86XK_AudioLowerVolume},
      {Key::AudioVolumeMute, XF86XK_AudioMute},
      {Key::MediaPlayPause, XF86XK_AudioPlay},
      {Key::MediaPlay, XF86XK_AudioPlay},
      {Key::MediaPause, XF86XK_AudioPause},
      {Key::MediaStop, XF86XK_AudioStop},
      {Key::MediaTrackNext, XF86XK_AudioNext},
      {Key::MediaTrackPrevious, XF86XK_AudioPrev},
  };
  for (const auto& [k, keysym] : kKeysyms)
    if (k == key) return keysym;
  return 0;
}

// Alt is taken to be Mod1 and Super Mod4 by convention; unlike NumLock they are not looked up in
// the server's map. Control with Alt gives 0x04 | 0x08 = 0x0c.
uint16_t modifier_mask(uint8_t modifiers) {
  uint16_t mask = 0;
  if (modifiers & mods::kShift) mask |= XCB_MOD_MASK_SHIFT;
  if (modifiers & mods::kControl) mask |= XCB_MOD_MASK_CONTROL;
  if (modifiers & mods::kAlt) mask |= XCB_MOD_MASK_1;
  if (modifiers & mods::kSuper) mask |= XCB_MOD_MASK_4;
  return mask;
}

// The modifiers a shortcut is matched on; Lock and NumLock (and any other) are ignored.
constexpr uint16_t kMatchedMask =
    XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1 | XCB_MOD_MASK_4;

// A shortcut with the keycode and mask it was grabbed with, kept so that the filter and ungrab
// need not resolve the key again.
struct Registration {
  HotKey hotkey;
  xcb_keycode_t keycode = 0;
  uint16_t modifiers = 0;
  HotkeyHandler handler;
  // True from an accepted press until a release that finds the key physically up.
  bool held = false;
  // Server time of the last real release; a press with the same timestamp is taken as a repeat.
  xcb_timestamp_t last_release = 0;
};

class X11HotkeyRegistrar final : public HotkeyRegistrar, public QAbstractNativeEventFilter {
 public:
  X11HotkeyRegistrar() {
    if (QGuiApplication::platformName() != QLatin1String("xcb")) return;
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!x11 || !x11->connection()) return;
    connection_ = x11->connection();
    // Key grabs belong to a window, so a shortcut needs one on the root of each screen.
    for (auto it = xcb_setup_roots_iterator(xcb_get_setup(connection_)); it.rem;
         xcb_screen_next(&it))
      roots_.push_back(it.data->root);
    QCoreApplication::instance()->installNativeEventFilter(this);
  }

  // The connection is Qt's and is not closed here. Without one no filter was installed, so there
  // is nothing to undo.
  ~X11HotkeyRegistrar() override {
    if (!connection_) return;
    (void)unregister_all();
    if (QCoreApplication* app = QCoreApplication::instance()) app->removeNativeEventFilter(this);
  }

  Status register_hotkey(const HotKey& hotkey, HotkeyHandler handler) override {
    if (!connection_)
      return Error{"Unable to register hotkey: global shortcuts need an X11 display (platform '" +
                   QGuiApplication::platformName().toStdString() + "')"};
    const uint32_t keysym = keysym_for(hotkey.key);
    const xcb_keycode_t keycode = keysym ? keycode_for(keysym, hotkey.key) : 0;
    if (!keycode)
      return Error{"Unable to register hotkey: the key " + std::string(key_code_name(hotkey.key)) +
                   " is not on this keyboard"};
    const uint16_t mask = modifier_mask(hotkey.modifiers);
    // Duplicates are found by what the server would grab, not by Key, so two keys that resolve to
    // the same keycode collide here.
    for (const Registration& r : registrations_)
      if (r.keycode == keycode && r.modifiers == mask)
        return Error{"HotKey already registered: " + to_string(hotkey)};

    // One grab per combination of the ignored locks, or the shortcut dies while CapsLock or
    // NumLock is on. Checked requests: Xlib's default handler would end the process on the
    // BadAccess that another client's grab of the same combination causes.
    std::vector<xcb_void_cookie_t> cookies;
    // All requests are queued before any is checked, so they travel together instead of costing
    // one round trip each.
    for (xcb_window_t root : roots_)
      for (uint16_t variant : lock_variants())
        cookies.push_back(xcb_grab_key_checked(connection_, 1, root, mask | variant, keycode,
                                               XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
    // Each cookie is checked even after a failure, so that no error reply is left behind; the
    // first code is the one reported.
    uint8_t error_code = 0;
    for (xcb_void_cookie_t cookie : cookies) {
      if (xcb_generic_error_t* error = xcb_request_check(connection_, cookie)) {
        if (!error_code) error_code = error->error_code;
        std::free(error);
      }
    }
    // One failed variant undoes them all: a partial grab would make the shortcut depend on the
    // state of the locks.
    if (error_code) {
      ungrab(keycode, mask);
      if (error_code == XCB_ACCESS) return Error{"HotKey already registered: " + to_string(hotkey)};
      return Error{"Unable to register hotkey: X error " + std::to_string(error_code)};
    }
    registrations_.push_back({hotkey, keycode, mask, std::move(handler)});
    return {};
  }

  // Matches on the hotkey itself, not on the keycode. A hotkey that was not registered is no
  // error.
  Status unregister_hotkey(const HotKey& hotkey) override {
    std::erase_if(registrations_, [&](const Registration& r) {
      if (!(r.hotkey == hotkey)) return false;
      ungrab(r.keycode, r.modifiers);
      return true;
    });
    return {};
  }

  Status unregister_all() override {
    for (const Registration& r : registrations_) ungrab(r.keycode, r.modifiers);
    registrations_.clear();
    return {};
  }

  // Returning true keeps the event from Qt; false lets it go on to normal handling.
  bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
    if (type != "xcb_generic_event_t") return false;
    auto* event = static_cast<xcb_generic_event_t*>(message);
    // The top bit only marks an event sent by a client through SendEvent; the type is in the other
    // seven.
    const uint8_t kind = event->response_type & 0x7f;
    if (kind != XCB_KEY_PRESS && kind != XCB_KEY_RELEASE) return false;
    // Press and release events have the same layout, so one cast serves both.
    auto* key = reinterpret_cast<xcb_key_press_event_t*>(event);
    for (Registration& r : registrations_) {
      if (key->detail != r.keycode) continue;
      if (kind == XCB_KEY_PRESS) {
        // With NumLock on Mod2, Control arrives as 0x14; the mask leaves 0x04, which equals the
        // registered value. A mismatch moves on, as another registration may use the same key with
        // other modifiers.
        if ((key->state & kMatchedMask) != r.modifiers) continue;
        // A held key repeats: as further presses (detectable auto-repeat) or as release/press
        // pairs sharing one timestamp. Only the first press counts.
        const bool repeat = r.held || key->time == r.last_release;
        r.held = true;
        if (!repeat) dispatch(r, KeyState::Pressed);
        return true;
      }
      // The modifiers may be let go first, so a release is matched on the key alone.
      if (!r.held) continue;
      // Without detectable auto-repeat the server sends a release before each repeated press;
      // the key is still down then, and the release is not one.
      if (key_is_down(r.keycode)) return true;
      r.held = false;
      r.last_release = key->time;
      dispatch(r, KeyState::Released);
      return true;
    }
    return false;
  }

 private:
  // Handlers run from the event loop, not from inside the filter: they may block (stopping a
  // recording waits for the capture) or register another shortcut, which edits registrations_.
  static void dispatch(const Registration& r, KeyState state) {
    // The handler and hotkey are copied into the call, so it stays valid if the registration is
    // removed before it runs.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [handler = r.handler, hotkey = r.hotkey, state] { handler(hotkey, state); },
        Qt::QueuedConnection);
  }

  // Asks the server for the present state, which costs a round trip. Without a reply the key
  // counts as up, so a release is still delivered.
  bool key_is_down(xcb_keycode_t keycode) {
    xcb_query_keymap_reply_t* reply =
        xcb_query_keymap_reply(connection_, xcb_query_keymap(connection_), nullptr);
    if (!reply) return false;
    // One bit per keycode: keycode 38 is bit 6 of byte 4.
    const bool down = reply->keys[keycode / 8] & (1u << (keycode % 8));
    std::free(reply);
    return down;
  }

  void ungrab(xcb_keycode_t keycode, uint16_t mask) {
    for (xcb_window_t root : roots_)
      for (uint16_t variant : lock_variants())
        xcb_ungrab_key(connection_, keycode, root, mask | variant);
    // The ungrab requests are only buffered by xcb until something flushes them.
    xcb_flush(connection_);
  }

  // The masks to combine with a shortcut's own: with NumLock on Mod2 they are 0, 2, 16 and 18,
  // without a NumLock modifier just 0 and 2.
  std::vector<uint16_t> lock_variants() {
    const uint16_t num_lock = num_lock_mask();
    std::vector<uint16_t> variants = {0, XCB_MOD_MASK_LOCK};
    if (num_lock && num_lock != XCB_MOD_MASK_LOCK) {
      variants.push_back(num_lock);
      variants.push_back(num_lock | XCB_MOD_MASK_LOCK);
    }
    return variants;
  }

  // Lowest keycode producing `keysym`, preferring the unshifted level. The evdev keymaps give
  // F13-F24 launcher keysyms (XF86Tools, ...), so those keys fall back to their evdev keycodes.
  xcb_keycode_t keycode_for(uint32_t keysym, std::optional<Key> key = std::nullopt) {
    const xcb_setup_t* setup = xcb_get_setup(connection_);
    const uint8_t first = setup->min_keycode;
    const int count = setup->max_keycode - first + 1;
    xcb_get_keyboard_mapping_reply_t* reply = xcb_get_keyboard_mapping_reply(
        connection_, xcb_get_keyboard_mapping(connection_, first, count), nullptr);
    if (!reply) return 0;
    const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(reply);
    const int per_code = reply->keysyms_per_keycode;
    xcb_keycode_t found = 0;
    // The table has one row of per_code keysyms for each keycode. Levels form the outer loop, so a
    // key that has the keysym unshifted wins over a lower keycode that has it shifted.
    for (int level = 0; level < per_code && !found; ++level)
      for (int i = 0; i < count && !found; ++i)
        if (syms[i * per_code + level] == keysym) found = static_cast<xcb_keycode_t>(first + i);
    if (!found && key && *key >= Key::F13 && *key <= Key::F24) {
      constexpr int kEvdevF13 = 191;  // KEY_F13 (183) + 8
      // F15 gives 191 + 2 = 193. A code outside the server's range leaves 0, which is no valid
      // keycode and means not found.
      const int code = kEvdevF13 + (static_cast<int>(*key) - static_cast<int>(Key::F13));
      if (code >= first && code < first + count) found = static_cast<xcb_keycode_t>(code);
    }
    // The keysyms lie inside the reply, so it is freed only after the search.
    std::free(reply);
    return found;
  }

  // The modifier bit that NumLock sets (Mod2 on common keymaps), looked up in the server's map.
  uint16_t num_lock_mask() {
    const xcb_keycode_t num_lock = keycode_for(XK_Num_Lock);
    if (!num_lock) return 0;
    xcb_get_modifier_mapping_reply_t* reply =
        xcb_get_modifier_mapping_reply(connection_, xcb_get_modifier_mapping(connection_), nullptr);
    if (!reply) return 0;
    const xcb_keycode_t* codes = xcb_get_modifier_mapping_keycodes(reply);
    const int per_modifier = reply->keycodes_per_modifier;
    uint16_t mask = 0;
    // The map has eight rows of per_modifier keycodes, in the bit order of the modifier masks:
    // NumLock in row 4 gives 1 << 4 = 16, Mod2. Unused slots hold 0 and cannot match, as num_lock
    // is not 0 here.
    for (int modifier = 0; modifier < 8 && !mask; ++modifier)
      for (int i = 0; i < per_modifier; ++i)
        if (codes[modifier * per_modifier + i] == num_lock) mask = uint16_t(1u << modifier);
    std::free(reply);
    return mask;
  }

  // Borrowed from Qt; null when the platform is not xcb.
  xcb_connection_t* connection_ = nullptr;
  std::vector<xcb_window_t> roots_;
  // Holds only shortcuts whose grabs all succeeded.
  std::vector<Registration> registrations_;
};

}  // namespace

uint32_t keysym_of(Key key) {
  return keysym_for(key);
}

// Succeeds without an X11 display too; the error then comes from register_hotkey.
std::unique_ptr<HotkeyRegistrar> make_x11_hotkey_registrar() {
  return std::make_unique<X11HotkeyRegistrar>();
}

}  // namespace hq
