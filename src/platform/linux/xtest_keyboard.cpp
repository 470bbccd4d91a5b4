#include "platform/linux/xtest_keyboard.h"

#include "base/utf8.h"
#include "platform/linux/linux_desktop_windows.h"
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

// Keys go as fast as the server takes them, flushed rather than awaited one by one: a round trip
// per key only slowed them down, and a browser that gets keys in bursts draws fewer frames.
//
// A target reads the keymap when it handles a key, not when the key was sent, and a busy one
// handles its keys late: a spare keycode given another character while keys typed under its
// earlier meaning are still queued would type the wrong character. So a spare keycode keeps one
// character for a whole text; what does not fit is pasted instead (plan_pieces).
//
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

// Whether a key is down that typing must wait for. A modifier (the shortcut that stopped the
// recording may still be down: Shift would capitalize and Control would turn letters into
// commands), and any other key too: while the shortcut's own key is down, the X server hands
// every key event to the client holding that key's grab instead of the focused window, and a
// key held elsewhere would repeat into the text. Caps Lock and Num Lock only toggle: holding them
// changes nothing.
bool key_down(Display* display) {
  const KeyCode caps_lock = XKeysymToKeycode(display, XK_Caps_Lock);
  const KeyCode num_lock = XKeysymToKeycode(display, XK_Num_Lock);
  char keys[32] = {};
  XQueryKeymap(display, keys);
  for (int code = 8; code < 256; ++code) {
    if (code == caps_lock || code == num_lock) continue;
    if (keys[code / 8] & (1 << (code % 8))) return true;
  }
  return false;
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
    return std::unique_ptr<TypingSession>(
        new TypingSession(std::move(display), std::move(*keymap), utf16_to_code_points(text)));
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

  bool keys_held() { return key_down(display_.get()); }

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

  // Typed up to the first character with no key for this run, the rest pasted in one piece: a
  // browser that is still inserting one pasted piece drops it when the clipboard changes for the
  // next, and nothing tells when it is done.
  std::vector<TextPiece> plan() const {
    std::size_t typed = 0, total = 0;
    bool pasting = false;
    for (char32_t cp : text_) {
      const std::size_t units = cp > 0xFFFF ? 2 : 1;
      pasting = pasting || !has_key(cp);
      if (!pasting) typed += units;
      total += units;
    }
    std::vector<TextPiece> pieces;
    if (typed > 0) pieces.push_back({typed, false});
    if (total > typed) pieces.push_back({total - typed, true});
    return pieces;
  }

  bool type(std::u16string_view chunk) {
    const std::u32string points = utf16_to_code_points(chunk);
    if (!std::all_of(points.begin(), points.end(), [&](char32_t cp) { return has_key(cp); }))
      return false;
    for (char32_t cp : points) type_one(cp);
    return true;
  }

 private:
  // One character position on a spare keycode: a level of the spares' key type.
  struct Slot {
    KeyCode code;
    std::size_t level;
    char32_t bound = 0;
  };

  TypingSession(DisplayPtr display, X11Keymap keymap, std::u32string text)
      : display_(std::move(display)),
        keymap_(std::move(keymap)),
        text_(std::move(text)),
        group_(keymap_.current_group()) {
    // The plain levels come first: a character there needs no modifier pressed around it.
    const SpareLevels& levels = keymap_.spare_levels();
    for (std::size_t level = 0; level < levels.masks.size(); ++level)
      for (KeyCode code : keymap_.spares()) slots_.push_back({code, level});
    // The characters the keymap lacks, in the order they first come up, as many as there are
    // slots; the most frequent of them go on the plain levels.
    std::vector<char32_t> lacking;
    std::unordered_map<char32_t, std::size_t> uses;
    for (char32_t cp : text_) {
      if (!needs_spare(cp)) continue;
      if (uses[cp]++ == 0 && lacking.size() < slots_.size()) lacking.push_back(cp);
    }
    std::stable_sort(lacking.begin(), lacking.end(),
                     [&](char32_t a, char32_t b) { return uses[a] > uses[b]; });
    bind(lacking);
  }

  bool needs_spare(char32_t cp) const {
    return cp != U'\r' && !is_untypable(cp) && !keymap_.find(cp);
  }

  bool has_key(char32_t cp) const { return !needs_spare(cp) || slot_of(cp) != nullptr; }

  const Slot* slot_of(char32_t cp) const {
    auto slot =
        std::find_if(slots_.begin(), slots_.end(), [&](const Slot& s) { return s.bound == cp; });
    return slot == slots_.end() ? nullptr : &*slot;
  }

  void type_one(char32_t cp) {
    if (cp == U'\r' || is_untypable(cp)) return;  // "\r\n" is one line break
    if (std::optional<KeyPlace> place = keymap_.find(cp)) {
      press(*place);
      return;
    }
    const Slot* slot = slot_of(cp);
    if (!slot) return;
    std::this_thread::sleep_until(usable_from_);
    press({slot->code, group_, keymap_.spare_levels().masks[slot->level]});
  }

  // Gives the spare slots these characters in one keymap change, before the first key: the
  // target takes the notice while it is still idle, and the wait for it runs while the keys
  // before the first bound character are typed.
  void bind(const std::vector<char32_t>& characters) {
    if (characters.empty()) return;
    for (std::size_t i = 0; i < characters.size(); ++i) slots_[i].bound = characters[i];
    std::vector<SpareBinding> bindings;
    for (KeyCode code : keymap_.spares()) {
      SpareBinding binding{code, {}};
      bool used = false;
      for (const Slot& slot : slots_) {
        if (slot.code != code || slot.bound == 0) continue;
        binding.levels[slot.level] = X11Keymap::keysym_for(slot.bound);
        used = true;
      }
      if (used) bindings.push_back(binding);
    }
    X11Keymap::change_spares(display_.get(), keymap_.spare_levels(), bindings, {});
    usable_from_ = Clock::now() + kPauseAfterBinding;
    for (const SpareBinding& binding : bindings) bound_codes_.push_back(binding.code);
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
    XFlush(d);
    handled_by_ = std::max(handled_by_, Clock::now()) + kTargetTimePerKey;
  }

  // Gives the borrowed keycodes back once the target has surely handled the last key.
  void clear_spares() {
    if (bound_codes_.empty()) return;
    std::this_thread::sleep_until(handled_by_ + kClearSparesAfter);
    X11Keymap::change_spares(display_.get(), keymap_.spare_levels(), {}, bound_codes_);
  }

  DisplayPtr display_;
  X11Keymap keymap_;
  std::u32string text_;
  std::vector<Slot> slots_;
  std::vector<KeyCode> bound_codes_;
  Clock::time_point usable_from_{};
  unsigned group_ = 0;
  bool caps_lock_released_ = false;
  bool finished_ = false;
  // When the target has, by kTargetTimePerKey, handled every key sent so far.
  Clock::time_point handled_by_{};
};

class XTestKeyboard : public KeyboardEvents {
 public:
  bool is_trusted() override { return xtest_available(); }
  bool focus_on_own_pill() override { return keyboard_focus_on_own_pill(); }
  std::optional<uint64_t> focused_window() override {
    return x11_focused_window(FocusFollowsPointer::Yes);
  }
  std::optional<FocusedApp> focused_app() override {
    return x11_focused_app(FocusFollowsPointer::Yes);
  }

  ~XTestKeyboard() override { wait_for_spares(); }

  bool begin_typing(std::u16string_view text) override {
    // The previous run's spares go back first: this run reads the keymap as the user has it.
    wait_for_spares();
    session_ = TypingSession::open(text);
    if (!session_) return false;
    session_->release_caps_lock();
    return true;
  }

  std::vector<TextPiece> plan_pieces(std::u16string_view text) override {
    if (!session_) return KeyboardEvents::plan_pieces(text);
    return session_->plan();
  }

  bool keys_held() override {
    if (session_) return session_->keys_held();
    DisplayPtr display = open_xtest_display();
    return display && key_down(display.get());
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

  // Shift+Insert pastes in every kind of X11 application: terminals (xterm does not paste on
  // Control+V, which reaches the shell as a control character) take the primary selection,
  // toolkits the clipboard; the clipboard's write_for_paste fills both.
  bool post_paste() override {
    DisplayPtr display = open_xtest_display();
    if (!display) return false;
    Display* d = display.get();
    KeyCode modifier = XKeysymToKeycode(d, XK_Shift_L);
    KeyCode key = XKeysymToKeycode(d, XK_Insert);
    if (modifier == 0 || key == 0) {
      modifier = XKeysymToKeycode(d, XK_Control_L);
      key = XKeysymToKeycode(d, XK_v);
    }
    if (modifier == 0 || key == 0) return false;
    XTestFakeKeyEvent(d, modifier, True, CurrentTime);
    XTestFakeKeyEvent(d, key, True, CurrentTime);
    XTestFakeKeyEvent(d, key, False, CurrentTime);
    XTestFakeKeyEvent(d, modifier, False, CurrentTime);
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
