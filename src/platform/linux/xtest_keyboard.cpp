#include "platform/linux/xtest_keyboard.h"

#include "base/utf8.h"
#include "platform/linux/x11_keymap.h"

// Xlib stays in this file: its macros (Bool, Status, None) clash with everything else.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>

#include <chrono>
#include <memory>
#include <optional>
#include <thread>
#include <unordered_map>
#include <vector>

namespace hq {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// What held exactly in a Qt line edit under load: the target reads the keymap when it handles
// an event, not when the event was sent, so a spare keycode is rebound only well after its last
// use, and in a text that needs rebinding the keys are paced so that the target's lag stays
// within that wait. A text that needs no rebinding goes as fast as the server takes it: its
// keycodes keep their meaning until the end, and only the final restore must wait for the target.
// Its keys are flushed, not awaited one by one: a round trip per key only slowed them down, and
// a browser that gets keys in bursts draws fewer frames for them.
constexpr milliseconds kPauseAfterKey{1};
constexpr milliseconds kRebindAfter{200};
// Every keymap change makes each X client fetch the keymap again, and some take it only a while
// after its notice (Chromium translates keys through GTK, whose own connection reads the notice
// in a later turn of the event loop): a key typed at once on a newly bound keycode was lost
// there, about once in 40 bindings; none was lost in 140 tries 20 or 40 ms after the change, with
// Chromium idle or busy. Keys whose keycodes did not change go on meanwhile.
constexpr milliseconds kPauseAfterBinding{50};
// A browser on a loaded machine was seen handling a key in 7-10 ms, whatever pace the keys were
// sent at: its keys queue up unread, and it reads the keymap only when it handles each one. The
// spare keycodes are given back only once a target twice that slow would have handled the last
// key (on a thread of their own, so nobody waits for it).
constexpr milliseconds kTargetTimePerKey{20};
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

// Characters with no key: controls other than line breaks and tabs are left out.
bool is_untypable(char32_t cp) {
  if (cp == U'\n' || cp == U'\t') return false;
  return cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp < 0xA0);
}

// One typing run: the connection, where each character sits on the current keymap, and the spare
// keycodes that carry, for this run, the characters the keymap lacks.
class TypingSession {
 public:
  static std::unique_ptr<TypingSession> open(std::u16string_view text) {
    DisplayPtr display = open_xtest_display();
    if (!display) return nullptr;
    std::optional<X11Keymap> keymap = X11Keymap::read(display.get());
    if (!keymap) return nullptr;
    auto session = std::unique_ptr<TypingSession>(
        new TypingSession(std::move(display), std::move(*keymap), utf16_to_code_points(text)));
    if (!session->can_type()) return nullptr;
    return session;
  }

  // Gives the spare keycodes back, once the target has surely handled the keys that used them.
  ~TypingSession() {
    finish();
    clear_spares();
  }

  // The group and Caps Lock go back at once (key events carry the state they were sent with, so
  // keys still queued in a target are not affected); only the spare keycodes have to wait.
  void finish() {
    if (finished_) return;
    finished_ = true;
    Display* d = display_.get();
    if (group_ != keymap_.current_group()) XkbLockGroup(d, XkbUseCoreKbd, keymap_.current_group());
    if (caps_lock_released_) XkbLockModifiers(d, XkbUseCoreKbd, LockMask, LockMask);
    XSync(d, False);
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
    const std::u32string points = utf16_to_code_points(chunk);
    if (!can_type(points)) return false;
    for (char32_t cp : points) {
      type_one(cp);
      ++cursor_;
    }
    return true;
  }

 private:
  // One character position on a spare keycode: level 0, or level 1 with Shift.
  struct Slot {
    KeyCode code;
    int level;
    char32_t bound = 0;
    Clock::time_point usable_from{};  // when targets surely read the binding
  };

  TypingSession(DisplayPtr display, X11Keymap keymap, std::u32string text)
      : display_(std::move(display)),
        keymap_(std::move(keymap)),
        text_(std::move(text)),
        group_(keymap_.current_group()) {
    // The plain levels come first: a character there needs no Shift press and release around it.
    for (KeyCode code : keymap_.spares()) slots_.push_back({code, 0});
    if (keymap_.modifier_key(ShiftMapIndex) != 0)
      for (KeyCode code : keymap_.spares()) slots_.push_back({code, 1});
    std::vector<char32_t> lacking;
    std::unordered_map<char32_t, std::size_t> uses;
    for (char32_t cp : text_) {
      if (!needs_spare(cp)) continue;
      if (uses[cp]++ == 0) lacking.push_back(cp);
    }
    paced_ = lacking.size() > slots_.size();
    // When every character fits, all are bound before the first key, the most frequent ones on
    // the plain levels: the target takes the notice while it is still idle, and the wait for it
    // runs while the keys before the first bound character are typed.
    if (!paced_ && !lacking.empty()) {
      std::stable_sort(lacking.begin(), lacking.end(),
                       [&](char32_t a, char32_t b) { return uses[a] > uses[b]; });
      bind(lacking);
    }
  }

  bool needs_spare(char32_t cp) const {
    return cp != U'\r' && !is_untypable(cp) && !keymap_.find(cp);
  }

  bool can_type(std::u32string_view points) const {
    if (!slots_.empty()) return true;
    return std::none_of(points.begin(), points.end(), [&](char32_t cp) { return needs_spare(cp); });
  }
  bool can_type() const { return can_type(text_); }

  void type_one(char32_t cp) {
    if (cp == U'\r' || is_untypable(cp)) return;  // "\r\n" is one line break
    if (std::optional<KeyPlace> place = keymap_.find(cp)) {
      press(*place);
      return;
    }
    auto slot =
        std::find_if(slots_.begin(), slots_.end(), [&](const Slot& s) { return s.bound == cp; });
    if (slot == slots_.end()) {
      bind_spares_for(cp);
      slot =
          std::find_if(slots_.begin(), slots_.end(), [&](const Slot& s) { return s.bound == cp; });
      if (slot == slots_.end()) return;
    }
    std::this_thread::sleep_until(slot->usable_from);
    press({slot->code, group_, slot->level == 1 ? unsigned{ShiftMask} : 0u});
  }

  // The characters the keymap lacks, from `cp` on, in the order they first come up, as many as
  // there are slots: the text from the cursor when `cp` is the next character of it.
  std::vector<char32_t> wanted_from(char32_t cp) const {
    std::vector<char32_t> wanted{cp};
    if (cursor_ >= text_.size() || text_[cursor_] != cp) return wanted;
    for (std::size_t i = cursor_ + 1; i < text_.size() && wanted.size() < slots_.size(); ++i) {
      if (needs_spare(text_[i]) &&
          std::find(wanted.begin(), wanted.end(), text_[i]) == wanted.end())
        wanted.push_back(text_[i]);
    }
    return wanted;
  }

  // Gives the spare keycodes every character the text needs next, in one keymap change. A
  // keycode that carried another character is rebound only once the target has surely handled
  // its last use: targets read the keymap when they handle an event, not when it was sent.
  void bind_spares_for(char32_t cp) { bind(wanted_from(cp)); }

  void bind(const std::vector<char32_t>& wanted) {
    std::vector<char32_t> missing;
    for (char32_t c : wanted) {
      const bool bound =
          std::any_of(slots_.begin(), slots_.end(), [&](const Slot& s) { return s.bound == c; });
      if (!bound) missing.push_back(c);
    }
    bool rebinding = false;
    std::vector<KeyCode> changed;
    for (Slot& slot : slots_) {
      if (missing.empty()) break;
      if (slot.bound != 0 && std::find(wanted.begin(), wanted.end(), slot.bound) != wanted.end())
        continue;
      rebinding = rebinding || slot.bound != 0;
      slot.bound = missing.front();
      missing.erase(missing.begin());
      if (std::find(changed.begin(), changed.end(), slot.code) == changed.end())
        changed.push_back(slot.code);
    }
    if (rebinding) std::this_thread::sleep_until(last_key_ + kRebindAfter);
    std::vector<SpareBinding> bindings;
    for (KeyCode code : changed) {
      SpareBinding binding{code, {NoSymbol, NoSymbol}};
      for (const Slot& slot : slots_)
        if (slot.code == code && slot.bound != 0)
          binding.levels[slot.level] = X11Keymap::keysym_for(slot.bound);
      bindings.push_back(binding);
    }
    X11Keymap::change_spares(display_.get(), bindings, {});
    const Clock::time_point usable_from = Clock::now() + kPauseAfterBinding;
    for (Slot& slot : slots_)
      if (std::find(changed.begin(), changed.end(), slot.code) != changed.end())
        slot.usable_from = usable_from;
  }

  void press(const KeyPlace& place) {
    Display* d = display_.get();
    if (place.group != group_) {
      XkbLockGroup(d, XkbUseCoreKbd, place.group);
      group_ = place.group;
    }
    for (unsigned bit = 0; bit < 8; ++bit)
      if (place.modifiers & (1u << bit))
        XTestFakeKeyEvent(d, keymap_.modifier_key(bit), True, CurrentTime);
    XTestFakeKeyEvent(d, place.code, True, CurrentTime);
    XTestFakeKeyEvent(d, place.code, False, CurrentTime);
    for (unsigned bit = 8; bit-- > 0;)
      if (place.modifiers & (1u << bit))
        XTestFakeKeyEvent(d, keymap_.modifier_key(bit), False, CurrentTime);
    if (paced_)
      XSync(d, False);
    else
      XFlush(d);
    last_key_ = Clock::now();
    handled_by_ = std::max(handled_by_, last_key_) + kTargetTimePerKey;
    if (paced_) std::this_thread::sleep_for(kPauseAfterKey);
  }

  // Gives the borrowed keycodes back once the target has surely handled the last key.
  void clear_spares() {
    std::vector<KeyCode> used;
    for (const Slot& slot : slots_)
      if (slot.bound != 0 && std::find(used.begin(), used.end(), slot.code) == used.end())
        used.push_back(slot.code);
    if (used.empty()) return;
    std::this_thread::sleep_until(handled_by_ + kClearSparesAfter);
    X11Keymap::change_spares(display_.get(), {}, used);
  }

  DisplayPtr display_;
  X11Keymap keymap_;
  std::u32string text_;
  std::size_t cursor_ = 0;
  std::vector<Slot> slots_;
  unsigned group_ = 0;
  // More characters lack a key than there are spare slots: keycodes get rebound mid-text.
  bool paced_ = false;
  bool caps_lock_released_ = false;
  bool finished_ = false;
  Clock::time_point last_key_{};
  // When the target has, by kTargetTimePerKey, handled every key sent so far.
  Clock::time_point handled_by_{};
};

class XTestKeyboard : public KeyboardEvents {
 public:
  bool is_trusted() override { return xtest_available(); }

  ~XTestKeyboard() override { wait_for_spares(); }

  bool begin_typing(std::u16string_view text) override {
    // The previous run's spares go back first: this run reads the keymap as the user has it.
    wait_for_spares();
    session_ = TypingSession::open(text);
    if (!session_) return false;
    session_->wait_for_modifiers();
    session_->release_caps_lock();
    return true;
  }

  bool type_chunk(std::u16string_view chunk) override { return session_ && session_->type(chunk); }

  // Typing ends as soon as the keys are sent; a thread of its own gives the spare keycodes back
  // when a slow target has caught up, which can be seconds after a long text.
  void end_typing() override {
    if (!session_) return;
    session_->finish();
    wait_for_spares();
    giving_back_ = std::thread([session = std::move(session_)]() mutable { session.reset(); });
  }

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
  void wait_for_spares() {
    if (giving_back_.joinable()) giving_back_.join();
  }

  std::unique_ptr<TypingSession> session_;
  std::thread giving_back_;
};

}  // namespace

bool xtest_available() {
  return open_xtest_display() != nullptr;
}

std::unique_ptr<KeyboardEvents> make_xtest_keyboard() {
  return std::make_unique<XTestKeyboard>();
}

}  // namespace hq
