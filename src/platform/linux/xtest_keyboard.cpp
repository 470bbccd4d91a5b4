#include "platform/linux/xtest_keyboard.h"

// Xlib stays in this file: its macros (Bool, Status, None) clash with everything else.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <chrono>
#include <thread>
#include <unordered_map>
#include <vector>

namespace hq {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// What held exactly in a Qt line edit under load: the target reads the keymap when it handles
// an event, not when the event was sent, so keys are paced and a spare keycode is rebound only
// well after its last use.
constexpr milliseconds kPauseAfterKey{1};
constexpr milliseconds kRebindAfter{200};
// Every rebinding makes each X client fetch and compile the keymap again; paced, a busy target
// keeps up instead of falling further and further behind.
constexpr milliseconds kPauseAfterRebind{20};
constexpr milliseconds kClearSparesAfter{300};
constexpr milliseconds kModifierPoll{10};
// A modifier still held this long is not the shortcut being let go; type anyway.
constexpr milliseconds kModifierWaitLimit{3000};

struct DisplayCloser {
  void operator()(Display* display) const { XCloseDisplay(display); }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

DisplayPtr open_xtest_display() {
  DisplayPtr display(XOpenDisplay(nullptr));
  if (!display) return nullptr;
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  if (!XTestQueryExtension(display.get(), &event_base, &error_base, &major, &minor)) return nullptr;
  return display;
}

// Waits until no modifier key is physically held (the shortcut that stopped the recording may
// still be down: Shift would capitalize and Control would swallow the letters).
void wait_for_modifiers_released(Display* display) {
  XModifierKeymap* modmap = XGetModifierMapping(display);
  if (!modmap) return;
  const auto deadline = Clock::now() + kModifierWaitLimit;
  while (Clock::now() < deadline) {
    char keys[32] = {};
    XQueryKeymap(display, keys);
    bool held = false;
    for (int i = 0; i < 8 * modmap->max_keypermod && !held; ++i) {
      const KeyCode code = modmap->modifiermap[i];
      held = code != 0 && (keys[code / 8] & (1 << (code % 8)));
    }
    if (!held) break;
    std::this_thread::sleep_for(kModifierPoll);
  }
  XFreeModifiermap(modmap);
}

KeySym keysym_for(char32_t cp) {
  if (cp == U'\n') return XK_Return;
  if (cp == U'\t') return XK_Tab;
  if (cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp < 0xA0)) return NoSymbol;  // controls
  if (cp < 0x100) return cp;  // Latin-1 keysyms are the code points
  return 0x01000000 | cp;
}

std::vector<char32_t> code_points(std::u16string_view units) {
  std::vector<char32_t> out;
  for (std::size_t i = 0; i < units.size(); ++i) {
    char32_t u = units[i];
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
        units[i + 1] <= 0xDFFF) {
      u = 0x10000 + ((u - 0xD800) << 10) + (units[i + 1] - 0xDC00);
      ++i;
    }
    out.push_back(u);
  }
  return out;
}

struct KeyOnMap {
  KeyCode code;
  bool shift;
};

// One typing run: the connection, where each keysym sits on the current keymap, and the empty
// keycodes that get characters the keymap lacks.
class TypingSession {
 public:
  static std::unique_ptr<TypingSession> open() {
    DisplayPtr display = open_xtest_display();
    if (!display) return nullptr;
    auto session = std::unique_ptr<TypingSession>(new TypingSession(std::move(display)));
    if (!session->read_keymap()) return nullptr;
    return session;
  }

  ~TypingSession() {
    clear_spares();
    if (caps_lock_released_) {
      XkbLockModifiers(display_.get(), XkbUseCoreKbd, LockMask, LockMask);
      XSync(display_.get(), False);
    }
  }

  // Every character either sits on the keymap or can borrow a spare keycode.
  bool can_type(std::u16string_view text) const {
    for (char32_t cp : code_points(text)) {
      const KeySym sym = keysym_for(cp);
      if (sym != NoSymbol && !on_map_.count(sym) && spares_.empty()) return false;
    }
    return true;
  }

  void wait_for_modifiers() { wait_for_modifiers_released(display_.get()); }

  // Caps Lock would invert the case of every letter; it is released while typing and locked
  // again afterwards (key events carry the state they were sent with, so the order holds).
  void release_caps_lock() {
    XkbStateRec state{};
    if (XkbGetState(display_.get(), XkbUseCoreKbd, &state) != Success) return;
    if (!(state.locked_mods & LockMask)) return;
    XkbLockModifiers(display_.get(), XkbUseCoreKbd, LockMask, 0);
    XSync(display_.get(), False);
    caps_lock_released_ = true;
  }

  bool type(std::u16string_view chunk) {
    if (!can_type(chunk)) return false;
    for (char32_t cp : code_points(chunk)) {
      if (cp == U'\r') continue;  // "\r\n" is one line break
      const KeySym sym = keysym_for(cp);
      if (sym == NoSymbol) continue;
      if (auto it = on_map_.find(sym); it != on_map_.end())
        press(it->second.code, it->second.shift);
      else
        press(bind_spare(sym), false);
    }
    return true;
  }

 private:
  struct Spare {
    KeyCode code;
    KeySym bound = NoSymbol;
    Clock::time_point last_used{};
  };

  explicit TypingSession(DisplayPtr display) : display_(std::move(display)) {}

  bool read_keymap() {
    Display* d = display_.get();
    int min_code = 0, max_code = 0;
    XDisplayKeycodes(d, &min_code, &max_code);
    int per_code = 0;
    KeySym* map =
        XGetKeyboardMapping(d, static_cast<KeyCode>(min_code), max_code - min_code + 1, &per_code);
    if (!map) return false;
    // The core map holds group 1 in columns 0-1 and group 2 in columns 2-3.
    XkbStateRec state{};
    const int group = XkbGetState(d, XkbUseCoreKbd, &state) == Success && state.group == 1 ? 1 : 0;
    for (int code = min_code; code <= max_code; ++code) {
      const KeySym* syms = map + (code - min_code) * per_code;
      bool empty = true;
      for (int i = 0; i < per_code; ++i) empty = empty && syms[i] == NoSymbol;
      if (empty) {
        spares_.push_back({static_cast<KeyCode>(code)});
        continue;
      }
      for (int level = 0; level < 2; ++level) {
        const int column = 2 * group + level;
        if (column >= per_code || syms[column] == NoSymbol) continue;
        // The lowest keycode wins: the main block comes before the keypad.
        on_map_.try_emplace(syms[column], KeyOnMap{static_cast<KeyCode>(code), level == 1});
      }
    }
    XFree(map);
    shift_ = XKeysymToKeycode(d, XK_Shift_L);
    return shift_ != 0;
  }

  KeyCode bind_spare(KeySym sym) {
    for (Spare& spare : spares_) {
      if (spare.bound == sym) return spare.code;
    }
    Spare* oldest = &spares_.front();
    for (Spare& spare : spares_)
      if (spare.last_used < oldest->last_used) oldest = &spare;
    const auto reusable_at = oldest->last_used + kRebindAfter;
    if (oldest->bound != NoSymbol && Clock::now() < reusable_at)
      std::this_thread::sleep_until(reusable_at);
    KeySym both_levels[2] = {sym, sym};
    XChangeKeyboardMapping(display_.get(), oldest->code, 2, both_levels, 1);
    XSync(display_.get(), False);
    std::this_thread::sleep_for(kPauseAfterRebind);
    oldest->bound = sym;
    return oldest->code;
  }

  void press(KeyCode code, bool shift) {
    Display* d = display_.get();
    if (shift) XTestFakeKeyEvent(d, shift_, True, CurrentTime);
    XTestFakeKeyEvent(d, code, True, CurrentTime);
    XTestFakeKeyEvent(d, code, False, CurrentTime);
    if (shift) XTestFakeKeyEvent(d, shift_, False, CurrentTime);
    XSync(d, False);
    for (Spare& spare : spares_)
      if (spare.code == code) spare.last_used = Clock::now();
    last_key_ = Clock::now();
    std::this_thread::sleep_for(kPauseAfterKey);
  }

  // Gives the borrowed keycodes back once the target has surely handled the last key.
  void clear_spares() {
    bool any = false;
    for (const Spare& spare : spares_) any = any || spare.bound != NoSymbol;
    if (!any) return;
    std::this_thread::sleep_until(last_key_ + kClearSparesAfter);
    for (Spare& spare : spares_) {
      if (spare.bound == NoSymbol) continue;
      KeySym none[2] = {NoSymbol, NoSymbol};
      XChangeKeyboardMapping(display_.get(), spare.code, 2, none, 1);
      spare.bound = NoSymbol;
    }
    XSync(display_.get(), False);
  }

  DisplayPtr display_;
  std::unordered_map<KeySym, KeyOnMap> on_map_;
  std::vector<Spare> spares_;
  KeyCode shift_ = 0;
  bool caps_lock_released_ = false;
  Clock::time_point last_key_{};
};

class XTestKeyboard : public KeyboardEvents {
 public:
  bool is_trusted() override { return xtest_available(); }

  bool begin_typing(std::u16string_view text) override {
    session_ = TypingSession::open();
    if (session_ && !session_->can_type(text)) session_.reset();
    if (!session_) return false;
    session_->wait_for_modifiers();
    session_->release_caps_lock();
    return true;
  }

  bool type_chunk(std::u16string_view chunk) override { return session_ && session_->type(chunk); }

  void end_typing() override { session_.reset(); }

  bool post_paste() override {
    DisplayPtr display = open_xtest_display();
    if (!display) return false;
    Display* d = display.get();
    const KeyCode control = XKeysymToKeycode(d, XK_Control_L);
    const KeyCode v = XKeysymToKeycode(d, XK_v);
    if (control == 0 || v == 0) return false;
    wait_for_modifiers_released(d);
    XTestFakeKeyEvent(d, control, True, CurrentTime);
    XTestFakeKeyEvent(d, v, True, CurrentTime);
    XTestFakeKeyEvent(d, v, False, CurrentTime);
    XTestFakeKeyEvent(d, control, False, CurrentTime);
    XSync(d, False);
    return true;
  }

 private:
  std::unique_ptr<TypingSession> session_;
};

}  // namespace

bool xtest_available() {
  return open_xtest_display() != nullptr;
}

std::unique_ptr<KeyboardEvents> make_xtest_keyboard() {
  return std::make_unique<XTestKeyboard>();
}

}  // namespace hq
