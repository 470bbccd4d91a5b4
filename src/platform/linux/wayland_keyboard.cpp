#include "platform/linux/wayland_keyboard.h"

#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "base/utf8.h"
#include "platform/linux/linux_desktop_windows.h"
#include "platform/linux/sway_ipc.h"
#include "platform/linux/text_keymap.h"
#include "virtual-keyboard-unstable-v1-client-protocol.h"

namespace hq {
namespace {

constexpr uint32_t kKeyReleased = WL_KEYBOARD_KEY_STATE_RELEASED;
constexpr uint32_t kKeyPressed = WL_KEYBOARD_KEY_STATE_PRESSED;
// Measured on sway: keys sent right behind a new keymap were sometimes typed with the previous
// one (the first chunk of a dictation came out lost); after a round trip and this pause they
// were not.
constexpr auto kKeymapSettle = std::chrono::milliseconds(50);
// Modifier mask of Control: the real modifier at index 2 in every XKB keymap.
constexpr uint32_t kControlMask = 1u << 2;

// One connection to the compositor with the globals the virtual keyboard needs.
class Compositor {
 public:
  Compositor() {
    display_ = wl_display_connect(nullptr);
    if (!display_) return;
    registry_ = wl_display_get_registry(display_);
    static const wl_registry_listener listener = {&Compositor::on_global,
                                                  [](void*, wl_registry*, uint32_t) {}};
    wl_registry_add_listener(registry_, &listener, this);
    if (wl_display_roundtrip(display_) < 0) close();
  }
  ~Compositor() { close(); }
  Compositor(const Compositor&) = delete;
  Compositor& operator=(const Compositor&) = delete;

  bool offers_virtual_keyboard() const { return display_ && seat_ && manager_; }

  // A virtual keyboard on the first seat; null when the compositor refuses it.
  zwp_virtual_keyboard_v1* create_keyboard() {
    if (!offers_virtual_keyboard()) return nullptr;
    keyboard_ = zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(manager_, seat_);
    if (wl_display_roundtrip(display_) < 0) return nullptr;
    return keyboard_;
  }

  // Sends everything queued and waits until the compositor has handled it.
  bool sync() { return display_ && wl_display_roundtrip(display_) >= 0; }

 private:
  static void on_global(void* data, wl_registry* registry, uint32_t name, const char* interface,
                        uint32_t) {
    auto* self = static_cast<Compositor*>(data);
    if (std::strcmp(interface, wl_seat_interface.name) == 0 && !self->seat_) {
      self->seat_ = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
    } else if (std::strcmp(interface, zwp_virtual_keyboard_manager_v1_interface.name) == 0) {
      self->manager_ = static_cast<zwp_virtual_keyboard_manager_v1*>(
          wl_registry_bind(registry, name, &zwp_virtual_keyboard_manager_v1_interface, 1));
    }
  }

  void close() {
    if (!display_) return;
    if (keyboard_) zwp_virtual_keyboard_v1_destroy(keyboard_);
    if (manager_) zwp_virtual_keyboard_manager_v1_destroy(manager_);
    if (seat_) wl_seat_destroy(seat_);
    if (registry_) wl_registry_destroy(registry_);
    wl_display_roundtrip(display_);
    wl_display_disconnect(display_);
    display_ = nullptr;
  }

  wl_display* display_ = nullptr;
  wl_registry* registry_ = nullptr;
  wl_seat* seat_ = nullptr;
  zwp_virtual_keyboard_manager_v1* manager_ = nullptr;
  zwp_virtual_keyboard_v1* keyboard_ = nullptr;
};

uint32_t now_ms() {
  using namespace std::chrono;
  return static_cast<uint32_t>(
      duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// Hands `keymap` to the compositor through a memory file.
bool upload_keymap(zwp_virtual_keyboard_v1* keyboard, const TextKeymap& keymap) {
  const int fd = memfd_create("hushquill-keymap", MFD_CLOEXEC);
  if (fd < 0) return false;
  const std::string& text = keymap.xkb_text;
  const std::size_t size = text.size() + 1;  // with its terminating NUL
  bool written = ::write(fd, text.c_str(), size) == static_cast<ssize_t>(size);
  if (written)
    zwp_virtual_keyboard_v1_keymap(keyboard, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, fd,
                                   static_cast<uint32_t>(size));
  ::close(fd);
  return written;
}

class WaylandKeyboard : public KeyboardEvents {
 public:
  bool is_trusted() override { return wayland_virtual_keyboard_available(); }
  bool focus_on_own_pill() override { return keyboard_focus_on_own_pill(); }
  // sway names every window; elsewhere only XWayland's focus tells X11 windows apart.
  std::optional<uint64_t> focused_window() override {
    if (sway_ipc_available()) return sway_focused_window();
    return x11_focused_window(FocusFollowsPointer::No);
  }
  // Only sway tells which application a window belongs to.
  std::optional<FocusedApp> focused_app() override {
    std::optional<SwayIpc> sway = SwayIpc::connect_from_environment();
    return sway ? sway->focused_app(::getpid()) : std::nullopt;
  }

  std::string untrusted_message() const override {
    return "Copied to clipboard: typing is unavailable in this Wayland session. Paste with Ctrl+V "
           "(Ctrl+Shift+V in "
           "a terminal).";
  }

  bool begin_typing(std::u16string_view text) override {
    compositor_ = std::make_unique<Compositor>();
    keyboard_ = compositor_->create_keyboard();
    if (!keyboard_) {
      compositor_.reset();
      return false;
    }
    text_ = utf16_to_code_points(text);
    typed_ = 0;
    return use_keymap(make_text_keymap(text_));
  }

  bool type_chunk(std::u16string_view chunk) override {
    if (!keyboard_) return false;
    const std::u32string characters = utf16_to_code_points(chunk);
    for (char32_t character : characters) {
      if (!keysym_for(character)) {
        ++typed_;
        continue;
      }
      if (!keymap_.key_of.contains(character)) {
        // The next keymap holds this character and those that follow; the compositor hands it
        // to the focused application ahead of the keys that use it.
        TextKeymap next =
            make_text_keymap(std::u32string_view(text_).substr(std::min(typed_, text_.size())));
        if (!next.key_of.contains(character))
          next = make_text_keymap(std::u32string_view(&character, 1));
        if (!use_keymap(std::move(next))) return false;
      }
      const uint32_t key = keymap_.key_of.at(character);
      const uint32_t time = now_ms();
      zwp_virtual_keyboard_v1_key(keyboard_, time, key, kKeyPressed);
      zwp_virtual_keyboard_v1_key(keyboard_, time, key, kKeyReleased);
      ++typed_;
    }
    return compositor_->sync();
  }

  void end_typing() override {
    keyboard_ = nullptr;
    compositor_.reset();
  }

  bool post_paste() override {
    Compositor compositor;
    zwp_virtual_keyboard_v1* keyboard = compositor.create_keyboard();
    if (!keyboard) return false;
    const TextKeymap keymap = make_single_key_keymap(U'v');
    if (!upload_keymap(keyboard, keymap) || !compositor.sync()) return false;
    std::this_thread::sleep_for(kKeymapSettle);
    const uint32_t key = keymap.key_of.at(U'v');
    const uint32_t time = now_ms();
    zwp_virtual_keyboard_v1_modifiers(keyboard, kControlMask, 0, 0, 0);
    zwp_virtual_keyboard_v1_key(keyboard, time, key, kKeyPressed);
    zwp_virtual_keyboard_v1_key(keyboard, time, key, kKeyReleased);
    zwp_virtual_keyboard_v1_modifiers(keyboard, 0, 0, 0, 0);
    return compositor.sync();
  }

 private:
  // Hands the compositor `keymap` with no modifier held, and lets it settle.
  bool use_keymap(TextKeymap keymap) {
    keymap_ = std::move(keymap);
    if (!upload_keymap(keyboard_, keymap_)) return false;
    zwp_virtual_keyboard_v1_modifiers(keyboard_, 0, 0, 0, 0);
    if (!compositor_->sync()) return false;
    std::this_thread::sleep_for(kKeymapSettle);
    return true;
  }

  std::unique_ptr<Compositor> compositor_;
  zwp_virtual_keyboard_v1* keyboard_ = nullptr;
  std::u32string text_;
  std::size_t typed_ = 0;  // code points of text_ handled so far
  TextKeymap keymap_;
};

}  // namespace

bool wayland_virtual_keyboard_available() {
  return Compositor().offers_virtual_keyboard();
}

std::unique_ptr<KeyboardEvents> make_wayland_keyboard() {
  return std::make_unique<WaylandKeyboard>();
}

}  // namespace hq
