// The global shortcut on a real X server: the X11 registrar inside a QGuiApplication, keys sent
// with xdotool, and a second X client holding a combination first. Run through
// tests/support/with-xvfb.sh. The recording controller is the real one over the test platform's
// microphone; the shell's main thread is Qt's.

#include <gtest/gtest.h>

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QThread>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "main/cancel_key.h"
#include "main/hotkey.h"
#include "main/recording.h"
#include "platform/linux/x11_hotkey_registrar.h"
#include "support/fake_shell.h"
#include "support/qt_pump.h"
#include "support/qt_shells.h"
#include "support/temp_dir.h"
#include "support/test_platform.h"

// X11 last: Xlib defines macros (Status, Bool) that clash with names above.
#include <X11/Xlib-xcb.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <xcb/xcb.h>

namespace hq {
namespace {

using testing::QtLoopShell;

void xdotool(const std::string& args) {
  ASSERT_EQ(std::system(("xdotool " + args).c_str()), 0) << args;
}

void pump_for(int ms) {
  pump_until([&] { return false; }, ms);
}

// Counts the key presses the X server delivers to this client, before the registrar sees them.
class PressCounter : public QAbstractNativeEventFilter {
 public:
  PressCounter() { QCoreApplication::instance()->installNativeEventFilter(this); }
  ~PressCounter() override { QCoreApplication::instance()->removeNativeEventFilter(this); }
  bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
    auto* event = static_cast<xcb_generic_event_t*>(message);
    if (type == "xcb_generic_event_t" && (event->response_type & 0x7f) == XCB_KEY_PRESS) ++presses;
    return false;
  }
  int presses = 0;
};

// Another X client, for holding a combination before the program asks for it.
class OtherClient {
 public:
  OtherClient() : display_(XOpenDisplay(nullptr)) {}
  ~OtherClient() { XCloseDisplay(display_); }
  // A checked grab on the root window; true when the server granted it.
  bool grab(KeySym keysym, unsigned modifiers) {
    xcb_connection_t* c = XGetXCBConnection(display_);
    const xcb_keycode_t code = XKeysymToKeycode(display_, keysym);
    const auto cookie = xcb_grab_key_checked(c, 1, DefaultRootWindow(display_), modifiers, code,
                                             XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
    xcb_generic_error_t* error = xcb_request_check(c, cookie);
    std::free(error);
    return error == nullptr;
  }

 private:
  Display* display_;
};

struct X11Hotkey : ::testing::Test {
  X11Hotkey() {
    PlatformServices services = os.services();
    services.hotkeys = make_x11_hotkey_registrar();
    app = std::make_shared<App>(shell, AppSettings{}, std::move(services));
  }
  ~X11Hotkey() override {
    (void)stop_recording_inner(app);
    (void)app->platform.hotkeys->unregister_all();
    // Queued work of this test, and the pollers and job that hold copies of the handle.
    pump_until([&] { return app.use_count() == 1 && !app->state.pending_start.get(); });
    pump_for(50);
  }

  // Recordings the controller started or stopped, as the windows heard of them.
  int starts() const { return count("recording-status", "isRecording", true); }
  int stops() const { return count("recording-status", "isRecording", false); }
  int cancels() const { return count("app-status", "message", "Recording cancelled."); }
  // A recording long enough is handed to the job, which ends at once here (no audio): a start
  // waits for it.
  bool idle() const { return !app->state.is_transcribing.get(); }

  testing::RecordingConfigRoot root;
  QtLoopShell shell;
  testing::TestPlatform os;
  AppHandle app;

 private:
  int count(const char* event, const char* field, const Json& value) const {
    int n = 0;
    for (const auto& e : shell.events_named(event)) n += e.payload[field] == value;
    return n;
  }
};

TEST_F(X11Hotkey, EachPressTogglesAndReleasesDoNothing) {
  ASSERT_TRUE(register_hotkey(app, "CommandOrControl+Shift+Space"));

  xdotool("key ctrl+shift+space");
  ASSERT_TRUE(pump_until([&] { return starts() == 1; }));
  pump_for(200);
  EXPECT_EQ(starts(), 1);
  EXPECT_EQ(stops(), 0);

  xdotool("key ctrl+shift+space");
  ASSERT_TRUE(pump_until([&] { return stops() == 1; }));
  pump_for(200);
  EXPECT_EQ(starts(), 1);

  // Without the modifiers the key is not the shortcut.
  xdotool("key space");
  pump_for(200);
  EXPECT_EQ(starts() + stops(), 2);
}

TEST_F(X11Hotkey, HandlerSeesPressThenRelease) {
  std::vector<KeyState> seen;
  auto hotkey = parse_hotkey("F9");
  ASSERT_TRUE(app->platform.hotkeys->register_hotkey(*hotkey, [&](const HotKey& k, KeyState s) {
    EXPECT_EQ(k, *parse_hotkey("F9"));
    seen.push_back(s);
  }));
  xdotool("key F9");
  ASSERT_TRUE(pump_until([&] { return seen.size() == 2; }));
  EXPECT_EQ(seen, (std::vector<KeyState>{KeyState::Pressed, KeyState::Released}));
}

TEST_F(X11Hotkey, HeldKeyRepeatsButStartsOnce) {
  ASSERT_TRUE(register_hotkey(app, "Ctrl+Alt+J"));
  PressCounter counter;
  xdotool("keydown ctrl+alt+j");
  pump_for(1500);  // past the server's auto-repeat delay
  xdotool("keyup ctrl+alt+j");
  pump_for(300);
  EXPECT_GT(counter.presses, 3) << "the X server did not auto-repeat the held key";
  EXPECT_EQ(starts(), 1);
  EXPECT_EQ(stops(), 0);

  // Letting the modifiers go before the key still ends the hold, so the next press counts.
  xdotool("keydown ctrl+alt+j keyup ctrl keyup alt keyup j");
  ASSERT_TRUE(pump_until([&] { return stops() == 1 && idle(); }));
  xdotool("key ctrl+alt+j");
  ASSERT_TRUE(pump_until([&] { return starts() == 2; }));
}

TEST_F(X11Hotkey, HoldModeRecordsExactlyWhileHeldDespiteAutoRepeat) {
  AppSettings hold;
  hold.hotkey_mode = HotkeyMode::Hold;
  app->state.settings.set(hold);
  ASSERT_TRUE(register_hotkey(app, "Ctrl+Alt+J"));
  PressCounter counter;
  xdotool("keydown ctrl+alt+j");
  pump_for(1500);  // the server repeats the key as release/press pairs meanwhile
  EXPECT_GT(counter.presses, 3) << "the X server did not auto-repeat the held key";
  EXPECT_EQ(starts(), 1);
  EXPECT_EQ(stops(), 0);
  xdotool("keyup j keyup alt keyup ctrl");
  ASSERT_TRUE(pump_until([&] { return stops() == 1 && idle(); }));

  // Modifiers let go first still end the hold.
  xdotool("keydown ctrl+alt+j keyup ctrl keyup alt");
  ASSERT_TRUE(pump_until([&] { return starts() == 2; }));
  pump_for(200);
  EXPECT_EQ(stops(), 1);
  xdotool("keyup j");
  ASSERT_TRUE(pump_until([&] { return stops() == 2; }));
}

TEST_F(X11Hotkey, EscapeIsTakenOnlyWhileARecordingRuns) {
  OtherClient other;
  app->state.is_recording.set(true);
  grab_cancel_key(app);
  pump_for(50);  // queued on the main thread
  EXPECT_FALSE(other.grab(XK_Escape, 0)) << "Escape should be held by the recording";
  xdotool("key Escape");
  ASSERT_TRUE(pump_until([&] { return cancels() == 1; }));

  release_cancel_key(app);
  pump_for(50);
  // Free again for everyone else: another client can take it, so the focused one gets it.
  EXPECT_TRUE(other.grab(XK_Escape, 0));
}

TEST_F(X11Hotkey, WorksWithCapsLockAndNumLockOn) {
  ASSERT_TRUE(register_hotkey(app, "Super+F8"));
  xdotool("key Caps_Lock key Num_Lock");
  xdotool("key super+F8");
  const bool fired = pump_until([&] { return starts() == 1; });
  xdotool("key Caps_Lock key Num_Lock");
  EXPECT_TRUE(fired);
}

// Every key of the vocabulary has a keysym that the server's keymap (evdev, us) can produce.
TEST_F(X11Hotkey, EveryKeyOfTheVocabularyCanBeGrabbed) {
  const std::vector<Key> all = {
#define HQ_KEY(id, ...) Key::id,
#include "platform/keys.inc"
#undef HQ_KEY
  };
  std::vector<std::string> refused;
  for (Key key : all) {
    const HotKey hotkey{mods::kControl | mods::kAlt | mods::kShift | mods::kSuper, key};
    const auto result =
        app->platform.hotkeys->register_hotkey(hotkey, [](const HotKey&, KeyState) {});
    if (!result) refused.push_back(result.error());
    (void)app->platform.hotkeys->unregister_all();  // MediaPlay and MediaPlayPause share a key
  }
  EXPECT_TRUE(refused.empty()) << ::testing::PrintToString(refused);
}

TEST_F(X11Hotkey, CombinationHeldByAnotherClientIsRefused) {
  OtherClient other;
  ASSERT_TRUE(other.grab(XK_k, ControlMask | Mod1Mask));

  const auto refused = register_hotkey(app, "Ctrl+Alt+K");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            "Failed to register hotkey 'Ctrl+Alt+K': HotKey already registered: Control+Alt+KeyK");

  // Still alive, and a free combination still works.
  ASSERT_TRUE(register_hotkey(app, "Ctrl+Alt+L"));
  xdotool("key ctrl+alt+l");
  EXPECT_TRUE(pump_until([&] { return starts() == 1; }));
}

TEST_F(X11Hotkey, UnparseableTextReleasesThePreviousShortcut) {
  ASSERT_TRUE(register_hotkey(app, "F7"));
  const auto invalid = register_hotkey(app, "Hyper+Q");
  ASSERT_FALSE(invalid);
  EXPECT_EQ(invalid.error(), "Invalid hotkey: Hyper+Q");

  xdotool("key F7");
  pump_for(300);
  EXPECT_EQ(starts(), 0);
  // The X server no longer holds the grab for us: another client can take F7 now.
  OtherClient other;
  EXPECT_TRUE(other.grab(XK_F7, 0));
}

}  // namespace
}  // namespace hq

int main(int argc, char** argv) {
  if (!std::getenv("DISPLAY")) {
    std::fprintf(stderr, "test_x11_hotkey needs an X server: run it through with-xvfb.sh\n");
    return 1;
  }
  ::setenv("QT_QPA_PLATFORM", "xcb", 1);
  QGuiApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
