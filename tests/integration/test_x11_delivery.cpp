// Typing and pasting into a real X11 text field (hq_text_field) under a private Xvfb, with the
// XTest keyboard and the Qt clipboard the program uses. Run through tests/support/with-xvfb.sh.

#include <gtest/gtest.h>

#include <unistd.h>
#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <QThread>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <thread>

#include "base/utf8.h"
#include "delivery/text_injector.h"
#include "main/permissions.h"
#include "platform/conventions.h"
#include "platform/linux/linux_permissions.h"
#include "platform/linux/xtest_keyboard.h"
#include "shell/qt_clipboard.h"
#include "support/fake_shell.h"
#include "support/qt_shells.h"
#include "support/text_field_client.h"
// Xlib last: its macros clash with the rest.
#include <X11/Xutil.h>
#include <xkbcommon/xkbcommon.h>

#include "support/typing_targets.h"

namespace hq {
namespace {

using namespace std::chrono_literals;

using testing::MainThreadShell;

// Runs `work` on another thread, as the transcription job does, while this thread serves Qt's
// event loop: the clipboard hand-over and the text field's requests for our clipboard.
template <class F>
auto on_worker(F work) {
  std::optional<decltype(work())> result;
  std::atomic<bool> done{false};
  std::thread worker([&] {
    result.emplace(work());
    done = true;
    QMetaObject::invokeMethod(
        qApp, [] {}, Qt::QueuedConnection);  // wakes the loop below
  });
  while (!done) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  worker.join();
  return std::move(*result);
}

// The XTest keyboard with typing made impossible, to drive the paste path.
class PasteOnlyKeyboard : public KeyboardEvents {
 public:
  bool is_trusted() override { return real_->is_trusted(); }
  bool begin_typing(std::u16string_view) override { return false; }
  bool type_chunk(std::u16string_view) override { return false; }
  void end_typing() override {}
  bool post_paste() override { return real_->post_paste(); }

 private:
  std::unique_ptr<KeyboardEvents> real_ = make_xtest_keyboard();
};

std::string clipboard_text() {
  const QMimeData* data = QGuiApplication::clipboard()->mimeData();
  return data && data->hasText() ? data->text().toStdString() : "<no text>";
}

// 300 characters from many scripts, with more distinct off-keymap characters than there are
// spare keycodes, so bindings get reused.
std::string mixed_text_300() {
  const char* pieces[] = {"Hello ",       "wörld ",   "Ünïcödé ",    "naïve café ", "Straße ",
                          "Ελληνικά ",    "русский ", "日本語の文 ", "한국어 ",     "emoji 😀🎉 ",
                          "math ∑∞≠ ",    "€100 ",    "— ✓ ",        "𝄞𝕏 ",         "ABC xyz 123, ",
                          "\"quotes\"; ", "ÆØÅ æøå ", "çñ ",         "עברית ",      "ไทย "};
  std::u32string out;
  for (std::size_t i = 0; out.size() < 300; ++i) {
    const std::u16string units = utf8_to_utf16(pieces[i % std::size(pieces)]);
    for (std::size_t k = 0; k < units.size() && out.size() < 300; ++k) {
      char32_t cp = units[k];
      if (cp >= 0xD800 && cp <= 0xDBFF)
        cp = 0x10000 + ((cp - 0xD800) << 10) + (units[++k] - 0xDC00);
      out.push_back(cp);
    }
  }
  return QString::fromUcs4(out.data(), static_cast<qsizetype>(out.size())).toStdString();
}

std::size_t distinct_characters(const std::string& text) {
  const std::u32string points = utf16_to_code_points(utf8_to_utf16(text));
  return std::set<char32_t>(points.begin(), points.end()).size();
}

std::string selection_text() {
  const QMimeData* data = QGuiApplication::clipboard()->mimeData(QClipboard::Selection);
  return data && data->hasText() ? data->text().toStdString() : "<no text>";
}

class X11Delivery : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static int argc = 1;
    static char name[] = "test_x11_delivery";
    static char* argv[] = {name, nullptr};
    qputenv("QT_QPA_PLATFORM", "xcb");
    app_ = new QGuiApplication(argc, argv);
  }
  static void TearDownTestSuite() {
    delete app_;
    app_ = nullptr;
  }

  void SetUp() override {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run me through tests/support/with-xvfb.sh";
    start_field();
  }

  void start_field() {
    field_.reset();  // one focused field at a time
    field_ = std::make_unique<testing::TextField>(HQ_TEXT_FIELD);
    ASSERT_TRUE(field_->ok()) << "hq_text_field did not get the focus";
  }

  InjectOutcome deliver(const std::string& text, OutputMode mode, bool restore,
                        KeyboardEvents& keyboard) {
    return on_worker([&] { return inject_text(text, mode, restore, keyboard, *clipboard_); });
  }

  static inline QGuiApplication* app_ = nullptr;
  MainThreadShell shell_;
  std::unique_ptr<ClipboardAccess> clipboard_ = make_qt_clipboard(shell_);
  std::unique_ptr<KeyboardEvents> keyboard_ = make_xtest_keyboard();
  std::unique_ptr<testing::TextField> field_;
};

TEST_F(X11Delivery, TypesUnicodeExactly) {
  for (const std::string& text : {std::string("Hello, wörld — ✓ 𝄞 日本"), mixed_text_300()}) {
    start_field();
    ASSERT_FALSE(HasFatalFailure());
    QGuiApplication::clipboard()->setText("untouched");
    const InjectOutcome outcome = deliver(text, OutputMode::AutoPaste, true, *keyboard_);
    ASSERT_TRUE(outcome.ok()) << outcome.error();
    EXPECT_EQ(outcome.value(), std::string(kTypedMessage));
    EXPECT_EQ(field_->wait_for(text), text);
    EXPECT_EQ(clipboard_text(), "untouched");
  }
}

// Keys still down when the text is ready: the stop shortcut's Control+Shift would turn letters
// upper case and into commands, and its own key, while down, keeps the shortcut's grab active,
// which hands every key to the grabbing client instead of the field. Typing waits for them,
// however long they are held, and tells the user why.
TEST_F(X11Delivery, HeldShortcutKeysNeverChangeTheText) {
  struct Case {
    const char* keys;
    bool grabbed;  // the key held is grabbed, as the shortcut's is by the program
  };
  for (const Case c : {Case{"Control_L Shift_L", false}, Case{"F12", true}}) {
    SCOPED_TRACE(c.keys);
    Display* grabber = XOpenDisplay(nullptr);
    ASSERT_NE(grabber, nullptr);
    const KeyCode f12 = XKeysymToKeycode(grabber, XK_F12);
    if (c.grabbed) {
      XGrabKey(grabber, f12, AnyModifier, DefaultRootWindow(grabber), True, GrabModeAsync,
               GrabModeAsync);
      XSync(grabber, False);
    }
    ASSERT_EQ(std::system(("xdotool keydown " + std::string(c.keys)).c_str()), 0);
    int notices = 0;
    const std::string text = "ship it today, über straße; 42 ok.";
    const InjectOutcome outcome = on_worker([&] {
      return inject_text(text, OutputMode::AutoPaste, false, *keyboard_, *clipboard_,
                         sleep_for_pause, [&](std::string_view notice) {
                           ++notices;
                           EXPECT_EQ(notice, kReleaseKeysNotice);
                           // Longer than typing ever waited before it typed under held keys.
                           std::this_thread::sleep_for(3500ms);
                           EXPECT_EQ(std::system(("xdotool keyup " + std::string(c.keys)).c_str()),
                                     0);
                         });
    });
    if (c.grabbed) XUngrabKey(grabber, f12, AnyModifier, DefaultRootWindow(grabber));
    XCloseDisplay(grabber);
    ASSERT_TRUE(outcome.ok()) << outcome.error();
    EXPECT_EQ(outcome.value(), std::string(kTypedMessage));
    EXPECT_EQ(notices, 1);
    EXPECT_EQ(field_->wait_for(text), text);
    start_field();
  }
}

TEST_F(X11Delivery, CapsLockNeitherInvertsTheTextNorStaysReleased) {
  ASSERT_EQ(std::system("xdotool key Caps_Lock"), 0);
  const InjectOutcome outcome = deliver("Hello Wörld", OutputMode::AutoPaste, false, *keyboard_);
  ASSERT_TRUE(outcome.ok()) << outcome.error();
  EXPECT_EQ(field_->wait_for("Hello Wörld"), "Hello Wörld");
  // Caps Lock is on again for the user's own typing.
  const std::string after = on_worker([&] {
    return std::system("xdotool key a") == 0 ? field_->wait_for("Hello WörldA") : "<xdotool>";
  });
  EXPECT_EQ(after, "Hello WörldA");
  ASSERT_EQ(std::system("xdotool key Caps_Lock"), 0);
}

TEST_F(X11Delivery, PasteWithRestoreGivesBackTheEarlierText) {
  QGuiApplication::clipboard()->setText("earlier text");
  PasteOnlyKeyboard keyboard;
  const InjectOutcome outcome = deliver("pasted ✓ 𝄞 日本", OutputMode::AutoPaste, true, keyboard);
  ASSERT_TRUE(outcome.ok()) << outcome.error();
  EXPECT_EQ(outcome.value(), std::string(kPastedMessage));
  EXPECT_EQ(field_->wait_for("pasted ✓ 𝄞 日本"), "pasted ✓ 𝄞 日本");
  EXPECT_EQ(clipboard_text(), "earlier text");
}

TEST_F(X11Delivery, PasteOverAnImageLeavesTheTranscription) {
  QImage image(4, 4, QImage::Format_RGB32);
  image.fill(Qt::red);
  QGuiApplication::clipboard()->setImage(image);
  PasteOnlyKeyboard keyboard;
  const InjectOutcome outcome = deliver("over an image", OutputMode::AutoPaste, true, keyboard);
  ASSERT_TRUE(outcome.ok()) << outcome.error();
  EXPECT_EQ(field_->wait_for("over an image"), "over an image");
  EXPECT_EQ(clipboard_text(), "over an image");
}

TEST_F(X11Delivery, ClipboardOnlyCopyReachesOtherApplications) {
  const InjectOutcome outcome = deliver("copied 𝄞", OutputMode::ClipboardOnly, true, *keyboard_);
  ASSERT_TRUE(outcome.ok()) << outcome.error();
  EXPECT_EQ(outcome.value(), std::string(kCopiedMessage));
  EXPECT_EQ(field_->text(), "");
  // Control+V in the field; the field asks this process for the clipboard, so keep serving it.
  const std::string pasted = on_worker(
      [&] { return keyboard_->post_paste() ? field_->wait_for("copied 𝄞") : "<no paste events>"; });
  EXPECT_EQ(pasted, "copied 𝄞");
}

TEST_F(X11Delivery, TrustFollowsXTestAvailability) {
  auto probe = make_linux_permission_probe(xtest_available);
  EXPECT_TRUE(keyboard_->is_trusted());
  EXPECT_EQ(permission_status_to_json(get_permissions(*probe)).dump(),
            R"({"microphone":"unsupported","accessibility":"granted"})");

  const std::string display = std::getenv("DISPLAY");
  setenv("DISPLAY", ":65000", 1);  // nothing listens there
  EXPECT_FALSE(keyboard_->is_trusted());
  EXPECT_EQ(probe->accessibility_authorization(), PermissionState::Denied);
  const InjectOutcome outcome = deliver("hint", OutputMode::AutoPaste, false, *keyboard_);
  setenv("DISPLAY", display.c_str(), 1);
  ASSERT_TRUE(outcome.ok()) << outcome.error();
  EXPECT_EQ(outcome.value(), std::string(linux_conventions().copied_untrusted_message));
  EXPECT_EQ(clipboard_text(), "hint");
}

// Every script on every layout arrives exactly; a layout that holds the text's characters (in
// any of its groups, at any level Shift or AltGr reach) types it without changing the keymap.
TEST_F(X11Delivery, TypesEveryScriptOnEveryLayoutExactly) {
  struct Text {
    const char* name;
    std::string text;
  };
  const std::vector<Text> texts = {
      {"ASCII", "The quick brown fox jumps over the lazy dog, 1234567890! "},
      {"German", "Grüße aus Köln: Änderungen für große Straßen. "},
      {"Russian", "Привет! Сегодня хорошая погода, и мы идём гулять. "},
      {"Greek", "Καλημέρα σας! Σήμερα ο καιρός είναι ωραίος. "},
      {"Japanese", "今日はとても良い天気ですね。明日は雨です。"},
      {"emoji", "Great 😀 work 🎉 see you 🚀 soon ❤️ "},
      {"mixed paragraph", mixed_text_300() + mixed_text_300()},
  };
  struct Layout {
    const char* layouts;
    unsigned group;
    std::vector<std::string> held;  // texts whose characters all sit on this layout
  };
  const std::vector<Layout> layouts = {
      {"us", 0, {"ASCII"}},   {"de", 0, {"ASCII", "German"}},     {"fr", 0, {"ASCII"}},
      {"ru", 0, {"Russian"}}, {"us,ru", 1, {"ASCII", "Russian"}},
  };
  testing::Display11 display;
  testing::KeymapChangeCounter changes;
  for (const Layout& layout : layouts) {
    SCOPED_TRACE(layout.layouts);
    ASSERT_TRUE(display.set_layout(layout.layouts, layout.group));
    std::this_thread::sleep_for(300ms);
    start_field();
    ASSERT_FALSE(HasFatalFailure());
    changes.take();
    std::string expected;
    for (const Text& text : texts) {
      SCOPED_TRACE(text.name);
      auto keyboard = make_xtest_keyboard();
      const InjectOutcome outcome = deliver(text.text, OutputMode::AutoPaste, false, *keyboard);
      ASSERT_TRUE(outcome.ok()) << outcome.error();
      expected += text.text;
      EXPECT_EQ(field_->wait_for(expected), expected);
      keyboard.reset();  // its spare keycodes are given back by now
      const int made = changes.take();
      const bool held =
          std::find(layout.held.begin(), layout.held.end(), text.name) != layout.held.end();
      // Otherwise one change binds what the text lacks (more for a text with more distinct
      // characters than spare keycodes) and one gives the keycodes back.
      if (held)
        EXPECT_EQ(made, 0);
      else
        EXPECT_GE(made, 2);
    }
  }
  ASSERT_TRUE(display.set_layout("us"));
}

// Long texts with more different characters than the spare keycodes can hold arrive exactly in
// the three kinds of target, with both cores busy: a spare keycode keeps its character for the
// whole text, and what does not fit is pasted, the user's clipboard and selection put back.
TEST_F(X11Delivery, LongTextsArriveExactlyInEveryTargetUnderLoad) {
  const std::vector<std::pair<std::string, std::string>> texts = {
      {"many characters", testing::many_characters_text()},
      {"Japanese", testing::japanese_text(2000)},
      {"pieces amid typing", testing::pieces_text()}};
  for (const auto& [name, text] : texts) ASSERT_GT(distinct_characters(text), 200u) << name;
  testing::Display11 display;
  ASSERT_TRUE(display.set_layout("us"));
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("hq-x11-delivery-" + std::to_string(getpid()));
  testing::BusyCores busy;

  // Delivers `text` and waits until `arrived` says it has, while this thread answers the
  // targets' requests for the clipboard (a browser asks for it whenever it likes, and waits).
  const auto deliver_checked = [&](const std::string& name, const std::string& text,
                                   const std::function<bool()>& arrived) {
    SCOPED_TRACE(name);
    QGuiApplication::clipboard()->setText("untouched", QClipboard::Clipboard);
    QGuiApplication::clipboard()->setText("selected", QClipboard::Selection);
    const auto [outcome, exact] = on_worker([&] {
      InjectOutcome delivered =
          inject_text(text, OutputMode::AutoPaste, false, *keyboard_, *clipboard_);
      return std::pair{delivered, arrived()};
    });
    EXPECT_TRUE(outcome.ok() && outcome.value() == std::string(kTypedMessage))
        << (outcome.ok() ? outcome.value().value_or("") : outcome.error());
    EXPECT_TRUE(exact);
    EXPECT_EQ(clipboard_text(), "untouched");
    EXPECT_EQ(selection_text(), "selected");
  };
  for (const auto& [name, text] : texts) {
    start_field();
    ASSERT_FALSE(HasFatalFailure());
    deliver_checked(name, text, [&] { return field_->wait_for(text, 120s) == text; });
  }
  field_.reset();
  {
    testing::XtermField xterm(display, dir);
    ASSERT_TRUE(xterm.ok());
    for (const auto& [name, text] : texts) {
      xterm.clear();
      deliver_checked(name, text, [&] { return xterm.wait_for(text, 120s); });
    }
  }
  {
    std::optional<testing::ChromiumField> chromium;
    ASSERT_TRUE(on_worker([&] { return chromium.emplace(display, dir).ok(); }));
    for (const auto& [name, text] : texts) {
      ASSERT_TRUE(on_worker([&] { return chromium->clear(); }));
      deliver_checked(name, text, [&] {
        return chromium->wait_for(testing::text_digest(utf8_to_utf16(text)), 120s);
      });
    }
  }
  std::filesystem::remove_all(dir);
}

// A client that falls behind (a browser on a loaded machine) has keys queued, unread, after the
// last one was sent. Xlib, like Chromium, takes a keymap change as soon as it reads its notice, and
// reads the whole queue at once: keys still queued then are looked up in the new keymap. So the
// spare keycodes stay bound until a slow client has surely handled every key.
TEST_F(X11Delivery, LongTextArrivesWholeInAClientThatReadsLate) {
  testing::Display11 display;
  ASSERT_TRUE(display.set_layout("us"));
  Display* late = XOpenDisplay(nullptr);
  ASSERT_NE(late, nullptr);
  const Window window = XCreateSimpleWindow(late, DefaultRootWindow(late), 0, 0, 200, 100, 0, 0, 0);
  XSelectInput(late, window, KeyPressMask);
  XMapRaised(late, window);
  XSync(late, False);
  display.focus(window);
  field_.reset();  // nothing else to take the focus

  std::string text;
  while (text.size() < 500) text += "Привет! Сегодня хорошая погода, и мы идём гулять в парк. ";
  const InjectOutcome outcome = deliver(text, OutputMode::AutoPaste, false, *keyboard_);
  ASSERT_TRUE(outcome.ok()) << outcome.error();
  // Half a second behind, the client reads everything that came.
  std::this_thread::sleep_for(500ms);
  std::u32string arrived;
  while (XPending(late)) {
    XEvent event;
    XNextEvent(late, &event);
    if (event.type != KeyPress) continue;
    KeySym sym = NoSymbol;
    char bytes[8];
    XLookupString(&event.xkey, bytes, sizeof bytes, &sym, nullptr);
    if (const char32_t cp = xkb_keysym_to_utf32(sym)) arrived += cp;
  }
  XCloseDisplay(late);
  std::u32string expected;
  for (char16_t unit : utf8_to_utf16(text)) expected += unit;  // no surrogates in this text
  EXPECT_EQ(arrived.size(), expected.size());
  EXPECT_TRUE(arrived == expected);
}

}  // namespace
}  // namespace hq

namespace hq {
namespace {

// The modes' rules see the application whose window has the focus: the client window that
// carries WM_CLASS, above the inner window the focus is on or, where the focus follows the
// pointer, inside the window manager's frame under it.
TEST_F(X11Delivery, FocusedAppIsTheClientWindowsClassAndTitle) {
  field_.reset();
  testing::Display11 display;
  Display* d = XOpenDisplay(nullptr);
  ASSERT_NE(d, nullptr);
  const Window root = DefaultRootWindow(d);
  const Window frame = XCreateSimpleWindow(d, root, 0, 0, 400, 300, 0, 0, 0);
  const Window client = XCreateSimpleWindow(d, frame, 10, 10, 380, 280, 0, 0, 0);
  const Window inner = XCreateSimpleWindow(d, client, 0, 0, 100, 100, 0, 0, 0);
  const Window bare = XCreateSimpleWindow(d, root, 500, 0, 100, 100, 0, 0, 0);
  char instance[] = "notes", cls[] = "Notes";
  XClassHint hint{instance, cls};
  XSetClassHint(d, client, &hint);
  const std::string title = "Ünïcode – vim";
  const Atom net_wm_name = XInternAtom(d, "_NET_WM_NAME", False);
  XChangeProperty(d, client, net_wm_name, XInternAtom(d, "UTF8_STRING", False), 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(title.data()),
                  static_cast<int>(title.size()));
  for (const Window w : {frame, bare}) {
    XMapSubwindows(d, w);
    XMapRaised(d, w);
  }
  XSync(d, False);

  display.focus(inner);
  EXPECT_EQ(keyboard_->focused_app(), (FocusedApp{{"notes", "Notes"}, title}));

  // Without _NET_WM_NAME the title is WM_NAME, Latin-1.
  XDeleteProperty(d, client, net_wm_name);
  XStoreName(d, client, "caf\xe9");
  XSync(d, False);
  EXPECT_EQ(keyboard_->focused_app(), (FocusedApp{{"notes", "Notes"}, "café"}));

  XSetInputFocus(d, PointerRoot, RevertToPointerRoot, CurrentTime);
  XWarpPointer(d, None, root, 0, 0, 0, 0, 200, 150);
  XSync(d, False);
  EXPECT_EQ(keyboard_->focused_app(), (FocusedApp{{"notes", "Notes"}, "café"}));

  // A window of no application: nothing a rule could name.
  display.focus(bare);
  EXPECT_EQ(keyboard_->focused_app(), std::nullopt);
  XCloseDisplay(d);
}

}  // namespace
}  // namespace hq
