#include "platform/linux/remote_desktop_keyboard.h"

#include <X11/Xlib.h>

#include <chrono>
#include <memory>
#include <thread>
#include <utility>

#include "base/utf8.h"
#include "platform/linux/linux_desktop_windows.h"
#include "platform/linux/x11_keymap.h"

namespace hq {
namespace {

// evdev codes (linux/input-event-codes.h); X11 key codes are these plus 8.
constexpr uint32_t kEvdevLeftShift = 42;
constexpr uint32_t kEvdevInsert = 110;
constexpr unsigned kX11KeycodeOffset = 8;
// A Wayland application gets a paste through the desktop's bridge from XWayland's clipboard and
// inserts it when its own read of the bridge's pipe ends, which is after the core has seen the
// bridge read the text: keys typed at once overtook the pasted text in a GTK field under
// gnome-shell 43 (by up to four characters, about 40 ms). Typing goes on this long after a paste.
constexpr auto kPasteSettle = std::chrono::milliseconds(200);

bool is_high_surrogate(char16_t unit) {
  return unit >= 0xD800 && unit <= 0xDBFF;
}

struct DisplayClose {
  void operator()(Display* display) const { XCloseDisplay(display); }
};

class RemoteDesktopKeyboard : public KeyboardEvents {
 public:
  RemoteDesktopKeyboard(std::unique_ptr<RemoteDesktopKeys> keys, LayoutReader read_layout)
      : keys_(std::move(keys)), read_layout_(std::move(read_layout)) {}

  // Opens the desktop's input session at the first delivery that asks; the desktop is asked
  // once per run, and a refusal stands until the program restarts.
  bool is_trusted() override {
    if (refused_) return false;
    std::string why;
    if (keys_->start(why)) return true;
    refused_ = true;
    why_ = why;
    return false;
  }

  // The desktop names no Wayland window to applications: XWayland's focus tells X11 windows
  // apart, and all Wayland windows look alike.
  std::optional<uint64_t> focused_window() override {
    return x11_focused_window(FocusFollowsPointer::No);
  }

  std::string untrusted_message() const override {
    std::string message = "Copied to clipboard: typing is unavailable in this Wayland session";
    if (!why_.empty()) message += " (" + why_ + ")";
    return message + ". Paste with Ctrl+V (Ctrl+Shift+V in a terminal).";
  }

  bool begin_typing(std::u16string_view) override {
    if (!is_trusted()) return false;
    layout_ = read_layout_ ? read_layout_() : LayoutLookup{};
    return static_cast<bool>(layout_);
  }

  // The desktop types only what the user's layout has keys for: the rest is pasted.
  std::vector<TextPiece> plan_pieces(std::u16string_view text) override {
    std::vector<TextPiece> pieces;
    std::size_t at = 0;
    while (at < text.size()) {
      const std::size_t units = is_high_surrogate(text[at]) && at + 1 < text.size() ? 2 : 1;
      const bool paste = !layout_ || !layout_(utf16_to_code_points(text.substr(at, units))[0]);
      if (pieces.empty() || pieces.back().paste != paste) pieces.push_back({0, paste});
      pieces.back().length += units;
      at += units;
    }
    return pieces;
  }

  // The desktop may answer the key events after they were sent: a chunk counts as typed once it
  // has taken them all.
  bool type_chunk(std::u16string_view chunk) override {
    if (!layout_) return false;
    if (pasted_) {
      pasted_ = false;
      std::this_thread::sleep_for(kPasteSettle);
    }
    for (char32_t character : utf16_to_code_points(chunk)) {
      const std::optional<LayoutKey> place = layout_(character);
      if (!place || !press(*place)) return false;
    }
    return keys_->flush();
  }

  void end_typing() override {
    layout_ = nullptr;
    pasted_ = false;
  }

  // Shift+Insert: Wayland and X11 applications paste the clipboard on it, and terminals, which
  // do not paste on Control+V, paste the primary selection, which the paste also fills. The key
  // is the same on every layout.
  bool post_paste() override {
    if (!is_trusted()) return false;
    pasted_ = press(LayoutKey{{kEvdevLeftShift}, kEvdevInsert}) && keys_->flush();
    return pasted_;
  }

 private:
  // Holds the level keys, presses and releases the key, and lets go of the level keys in the
  // reverse order; a failure still lets go of what was held.
  bool press(const LayoutKey& place) {
    std::size_t held = 0;
    bool sent = true;
    for (; held < place.held.size() && sent; ++held)
      sent = keys_->send_keycode(place.held[held], true);
    if (sent) sent = keys_->send_keycode(place.key, true) && keys_->send_keycode(place.key, false);
    while (held > 0) sent = keys_->send_keycode(place.held[--held], false) && sent;
    return sent;
  }

  std::unique_ptr<RemoteDesktopKeys> keys_;
  LayoutReader read_layout_;
  LayoutLookup layout_;
  bool pasted_ = false;
  bool refused_ = false;
  std::string why_;
};

}  // namespace

LayoutReader xwayland_layout_reader() {
  return []() -> LayoutLookup {
    std::unique_ptr<Display, DisplayClose> display(XOpenDisplay(nullptr));
    if (!display) return {};
    std::optional<X11Keymap> keymap = X11Keymap::read(display.get());
    if (!keymap) return {};
    auto shared = std::make_shared<const X11Keymap>(std::move(*keymap));
    return [shared](char32_t character) -> std::optional<LayoutKey> {
      const std::optional<KeyPlace> place = shared->find(character);
      if (!place || place->group != shared->current_group()) return std::nullopt;
      LayoutKey key;
      for (unsigned bit = 0; bit < 8; ++bit) {
        if (!(place->modifiers & (1u << bit))) continue;
        const KeyCode modifier = shared->modifier_key(bit);
        if (modifier < kX11KeycodeOffset) return std::nullopt;
        key.held.push_back(modifier - kX11KeycodeOffset);
      }
      key.key = place->code - kX11KeycodeOffset;
      return key;
    };
  };
}

std::unique_ptr<KeyboardEvents> make_remote_desktop_keyboard(
    std::unique_ptr<RemoteDesktopKeys> keys, LayoutReader read_layout) {
  return std::make_unique<RemoteDesktopKeyboard>(std::move(keys), std::move(read_layout));
}

}  // namespace hq
