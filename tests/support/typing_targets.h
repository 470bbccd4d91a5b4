#pragma once
// Real applications to type into on the current $DISPLAY, for tests and benchmarks of the XTest
// keyboard: a Chromium textarea and an xterm, besides hq_text_field (text_field_client.h). Also
// the keyboard layout of the display and a count of its keymap changes. Header-only; include it
// after everything else (it brings Xlib's macros along).

#include "base/utf8.h"
// Xlib after our own headers: its macros clash with them.
#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

extern char** environ;

namespace hq::testing {

using namespace std::chrono_literals;

// A child process stopped by its PID when this goes.
class Child {
 public:
  Child(std::vector<std::string> argv, std::vector<std::string> extra_env = {}) {
    std::vector<char*> args;
    for (std::string& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    std::vector<std::string> env_strings;
    for (char** e = environ; *e; ++e) env_strings.emplace_back(*e);
    for (std::string& e : extra_env) env_strings.push_back(e);
    std::vector<char*> env;
    for (std::string& e : env_strings) env.push_back(e.data());
    env.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    if (posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), env.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Child() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  bool started() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
};

inline bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds timeout,
                       std::chrono::milliseconds every = 20ms) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(every);
  }
  return true;
}

inline std::string to_utf8(std::u32string_view points) {
  return code_points_to_utf8(points);
}

// More than 240 different characters, most of them on no layout: Latin with diacritics, Greek,
// Cyrillic, CJK, symbols and emoji, as words (about 900 characters).
inline std::string many_characters_text() {
  std::u32string pool;
  for (char32_t c = 0xC0; c <= 0x17F; ++c)
    if (c != 0xD7 && c != 0xF7) pool += c;
  for (char32_t c = 0x3B1; c <= 0x3C9; ++c) pool += c;
  for (char32_t c = 0x430; c <= 0x44F; ++c) pool += c;
  pool += U"日本語中文漢字東京大阪∑∞≠≤≥€£¥✓★😀🎉🚀";
  std::u32string out;
  for (std::size_t i = 0; i < pool.size(); ++i) {
    out += pool[i];
    out += pool[(i * 7) % pool.size()];
    if (i % 5 == 4) out += U" ";
    if (i % 40 == 39) out += U"Abc, xyz. ";
  }
  return to_utf8(out);
}

// `length` characters of Japanese: kana and common kanji in a fixed pseudo-random order, with
// Japanese punctuation.
inline std::string japanese_text(std::size_t length) {
  std::u32string pool;
  for (char32_t c = 0x3041; c <= 0x3093; ++c) pool += c;  // hiragana
  for (char32_t c = 0x30A1; c <= 0x30F3; ++c) pool += c;  // katakana
  pool +=
      U"日本語今天気雨明後晴朝昼夜時間分年月週会社員学生先生友達家族電車駅道店食飲見聞話読書"
      U"行来帰出入上下左右前後中外大小高安新古長短多少早遅近遠強弱明暗白黒赤青春夏秋冬山川海空";
  std::u32string out;
  std::uint32_t state = 12345;
  while (out.size() < length) {
    state = state * 1103515245u + 12345u;
    if (out.size() % 23 == 22)
      out += out.size() % 2 ? U'。' : U'、';
    else
      out += pool[(state >> 8) % pool.size()];
  }
  return to_utf8(out);
}

// More characters off the layout than the spare keycodes hold, then typable stretches with a few
// new ones between them: several pasted pieces amid typed ones.
inline std::string pieces_text() {
  std::u32string out;
  for (char32_t c = 0x4E00; c < 0x4E00 + 200; ++c) out += c;
  for (char32_t k = 0; k < 5; ++k) {
    out += U" the quick brown fox jumps over the lazy dog, again and again and again! ";
    for (char32_t c = 0x5000 + 3 * k; c < 0x5000 + 3 * k + 3; ++c) out += c;
  }
  return to_utf8(out);
}

// A busy loop on each of the machine's cores (two here), as while the engine has just run; the
// loops are stopped by their PIDs when this goes.
class BusyCores {
 public:
  explicit BusyCores(unsigned count = std::max(2u, std::thread::hardware_concurrency())) {
    for (unsigned i = 0; i < count; ++i)
      loops_.push_back(
          std::make_unique<Child>(std::vector<std::string>{"sh", "-c", "while :; do :; done"}));
  }

 private:
  std::vector<std::unique_ptr<Child>> loops_;
};

// FNV-1a over UTF-16 code units: what the Chromium page reports of its textarea.
inline std::string text_digest(const std::u16string& units) {
  std::uint32_t hash = 2166136261u;
  for (char16_t u : units) {
    hash ^= u;
    hash *= 16777619u;
  }
  char out[48];
  std::snprintf(out, sizeof out, "hq %zu:%08x", units.size(), hash);
  return out;
}

// A connection of the test's own to the display: it keeps Xvfb from resetting the keyboard,
// sets layouts, finds windows and gives them the focus.
class Display11 {
 public:
  Display11() : display_(XOpenDisplay(nullptr)) {
    // Windows of other programs come and go while they are looked at; Xlib's default handler
    // would end the whole test on such a BadWindow.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  }
  ~Display11() {
    if (display_) XCloseDisplay(display_);
  }
  Display11(const Display11&) = delete;
  Display11& operator=(const Display11&) = delete;
  Display* get() const { return display_; }

  // setxkbmap with these layouts; `group` (0-based) is then locked.
  bool set_layout(const std::string& layouts, unsigned group = 0) {
    const std::string command = "setxkbmap -layout " + layouts;
    if (std::system(command.c_str()) != 0) return false;
    XkbLockGroup(display_, XkbUseCoreKbd, group);
    XSync(display_, False);
    return true;
  }

  // The top-level window whose _NET_WM_NAME (or WM_NAME) starts with `prefix`.
  std::optional<Window> find_window(const std::string& prefix) {
    Window root = DefaultRootWindow(display_), parent = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display_, root, &root, &parent, &children, &count)) return std::nullopt;
    std::optional<Window> found;
    for (unsigned i = 0; i < count && !found; ++i)
      if (title(children[i]).rfind(prefix, 0) == 0) found = children[i];
    if (children) XFree(children);
    return found;
  }

  std::string title(Window window) {
    const Atom utf8 = XInternAtom(display_, "UTF8_STRING", False);
    const Atom net_name = XInternAtom(display_, "_NET_WM_NAME", False);
    for (const auto& [property, type] : {std::pair{net_name, utf8}, {XA_WM_NAME, XA_STRING}}) {
      Atom actual = 0;
      int format = 0;
      unsigned long items = 0, after = 0;
      unsigned char* data = nullptr;
      if (XGetWindowProperty(display_, window, property, 0, 4096, False, type, &actual, &format,
                             &items, &after, &data) == Success &&
          data) {
        std::string text(reinterpret_cast<char*>(data), items);
        XFree(data);
        return text;
      }
    }
    return {};
  }

  void focus(Window window) {
    XRaiseWindow(display_, window);
    XSetInputFocus(display_, window, RevertToParent, CurrentTime);
    XSync(display_, False);
  }

  void press(KeySym sym) {
    const KeyCode code = XKeysymToKeycode(display_, sym);
    XTestFakeKeyEvent(display_, code, True, CurrentTime);
    XTestFakeKeyEvent(display_, code, False, CurrentTime);
    XSync(display_, False);
  }

 private:
  Display* display_;
};

// Counts the changes of the keymap (XKB map notifications: the server repeats one change for each
// keyboard device and sometimes twice, all within a few milliseconds).
class KeymapChangeCounter {
 public:
  KeymapChangeCounter() : display_(XOpenDisplay(nullptr)) {
    int opcode = 0, error = 0, major = XkbMajorVersion, minor = XkbMinorVersion;
    if (!display_ || !XkbQueryExtension(display_, &opcode, &event_base_, &error, &major, &minor))
      return;
    XkbSelectEvents(display_, XkbUseCoreKbd, XkbMapNotifyMask, XkbMapNotifyMask);
    XSync(display_, False);
  }
  ~KeymapChangeCounter() {
    if (display_) XCloseDisplay(display_);
  }
  KeymapChangeCounter(const KeymapChangeCounter&) = delete;
  KeymapChangeCounter& operator=(const KeymapChangeCounter&) = delete;

  // Changes since the last call.
  int take() {
    XSync(display_, False);
    std::vector<Time> changes;
    while (XPending(display_)) {
      XEvent event;
      XNextEvent(display_, &event);
      const auto* any = reinterpret_cast<XkbAnyEvent*>(&event);
      if (event.type == event_base_ && any->xkb_type == XkbMapNotify &&
          std::none_of(changes.begin(), changes.end(),
                       [&](Time t) { return any->time - t < 50 && t - any->time < 50; }))
        changes.push_back(any->time);
    }
    return static_cast<int>(changes.size());
  }

 private:
  Display* display_;
  int event_base_ = -1;
};

// A Chromium window with one focused textarea; the page puts the length and digest of its text
// into the window title, and Escape empties it.
class ChromiumField {
 public:
  ChromiumField(Display11& display, const std::filesystem::path& dir) : display_(display) {
    std::filesystem::create_directories(dir);
    const auto page = dir / "field.html";
    std::ofstream(page) << R"(<!doctype html><meta charset="utf-8"><title>hq 0:811c9dc5</title>
<textarea id="t" autofocus spellcheck="false" style="width:90vw;height:80vh"></textarea>
<script>
const t = document.getElementById('t');
function report() {
  let h = 0x811c9dc5;
  for (let i = 0; i < t.value.length; i++) { h ^= t.value.charCodeAt(i); h = Math.imul(h, 16777619) >>> 0; }
  // What begins and ends the text follows the digest, to show where an altered text differs.
  document.title = 'hq ' + t.value.length + ':' + h.toString(16).padStart(8, '0') + ' ' +
      JSON.stringify(t.value.slice(0, 24)) + '...' + JSON.stringify(t.value.slice(-24));
}
// Once per frame, not per key: a new title on every key cost Chromium about a third of its time.
let pending = false;
t.addEventListener('input', () => {
  if (!pending) { pending = true; requestAnimationFrame(() => { pending = false; report(); }); }
});
t.addEventListener('keydown', (e) => { if (e.key === 'Escape') { t.value = ''; report(); } });
setInterval(() => t.focus(), 200);
</script>)";
    child_.emplace(std::vector<std::string>{
        "chromium", "--no-sandbox", "--no-first-run", "--disable-gpu", "--password-store=basic",
        "--user-data-dir=" + (dir / "profile").string(), "--window-position=0,0",
        "--window-size=900,600", "--app=file://" + page.string()});
    wait_until([&] { return (window_ = display_.find_window("hq ")).has_value(); }, 30s, 100ms);
    if (!window_) return;
    ready_ = clear();
  }

  bool ok() const { return ready_; }
  // The length and digest of the text, then its first and last characters.
  std::string title() { return window_ ? display_.title(*window_) : std::string(); }
  std::string digest() { return title().substr(0, title().find(' ', 3)); }
  bool wait_for(const std::string& digest_text, std::chrono::milliseconds timeout) {
    return wait_until([&] { return digest() == digest_text; }, timeout, 5ms);
  }
  // Empties the textarea once keys are seen to reach it: the window shows its page (and its
  // title) before it is mapped and focused, and keys sent before then are lost.
  bool clear() {
    for (int attempt = 0; attempt < 40; ++attempt) {
      display_.focus(*window_);
      display_.press(XK_Escape);
      display_.press(XK_space);
      if (!wait_for(text_digest(u" "), 250ms)) continue;
      display_.press(XK_Escape);
      return wait_for(text_digest(u""), 5s);
    }
    return false;
  }

 private:
  Display11& display_;
  std::optional<Child> child_;
  std::optional<Window> window_;
  bool ready_ = false;
};

// An xterm whose shell copies every byte typed into it to a file.
class XtermField {
 public:
  XtermField(Display11& display, const std::filesystem::path& dir)
      : display_(display), output_(dir / "xterm.txt") {
    std::filesystem::create_directories(dir);
    std::ofstream(output_).flush();
    const std::string command = "stty -icanon -echo; exec cat >> '" + output_.string() + "'";
    child_.emplace(std::vector<std::string>{"xterm", "-u8", "-T", "hqxterm", "-geometry",
                                            "120x30+0+0", "-e", "sh", "-c", command},
                   std::vector<std::string>{"LC_ALL=C.UTF-8"});
    wait_until([&] { return (window_ = display_.find_window("hqxterm")).has_value(); }, 30s, 100ms);
    if (!window_) return;
    std::this_thread::sleep_for(500ms);  // the shell sets the terminal up
    display_.focus(*window_);
    ready_ = true;
  }

  bool ok() const { return ready_; }
  std::string text() const {
    std::ifstream file(output_, std::ios::binary);
    std::stringstream buffer;
    buffer << file.rdbuf();
    return buffer.str().substr(std::min(offset_, buffer.str().size()));
  }
  bool wait_for(const std::string& expected, std::chrono::milliseconds timeout) {
    return wait_until([&] { return text() == expected; }, timeout, 5ms);
  }
  // Later texts are read from the end of what has arrived so far.
  void clear() {
    std::ifstream file(output_, std::ios::binary | std::ios::ate);
    offset_ = static_cast<std::size_t>(file.tellg());
    display_.focus(*window_);
  }

 private:
  Display11& display_;
  std::filesystem::path output_;
  std::optional<Child> child_;
  std::optional<Window> window_;
  std::size_t offset_ = 0;
  bool ready_ = false;
};

}  // namespace hq::testing

// The program's own Status type is used beside this header.
#undef Status
