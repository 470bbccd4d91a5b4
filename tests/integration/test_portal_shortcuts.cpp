// The desktop portal's global shortcut registrar against hq_portal_standin (the GlobalShortcuts
// interface as published) on a private dbus-daemon that this test starts and stops.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QElapsedTimer>
#include <QProcess>
#include <QThread>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "main/hotkey.h"
#include "platform/linux/portal_shortcuts.h"
#include "support/pulse_server.h"
#include "support/qt_pump.h"

namespace hq {
namespace {

// The stand-in portal process: lines it printed, and commands sent on its standard input.
class Portal {
 public:
  Portal() {
    process_.setProgram(QStringLiteral(HQ_PORTAL_STANDIN));
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QObject::connect(&process_, &QProcess::readyReadStandardOutput, [this] {
      while (process_.canReadLine())
        lines_.push_back(QString::fromUtf8(process_.readLine()).trimmed().toStdString());
    });
    process_.start();
    ready_ = pump_until([this] { return printed("ready"); }, 10000);
  }
  ~Portal() {
    process_.closeWriteChannel();  // it quits when its input ends
    if (!process_.waitForFinished(3000)) process_.kill();
  }
  bool ready() const { return ready_; }

  void command(const std::string& line) {
    process_.write((line + "\n").c_str());
    ASSERT_TRUE(pump_until([&] { return printed("ok " + line); })) << line;
  }
  bool printed(const std::string& line) const {
    for (const std::string& l : lines_)
      if (l == line) return true;
    return false;
  }
  // The first printed line that starts with `prefix`, or "".
  std::string line_starting(const std::string& prefix) const {
    for (const std::string& l : lines_)
      if (l.rfind(prefix, 0) == 0) return l;
    return {};
  }
  // The newest session's path, from its "session PATH request PATH" line.
  std::string newest_session() const {
    for (auto it = lines_.rbegin(); it != lines_.rend(); ++it)
      if (it->rfind("session ", 0) == 0) return it->substr(8, it->find(' ', 8) - 8);
    return {};
  }

 private:
  QProcess process_;
  std::vector<std::string> lines_;
  bool ready_ = false;
};

const HotKey kShortcut{mods::kControl | mods::kShift, Key::Space};

// The presses and releases the registrar hands on.
struct Heard {
  std::vector<KeyState> states;
  HotkeyHandler handler() {
    return [this](const HotKey& key, KeyState state) {
      EXPECT_EQ(key, kShortcut);
      states.push_back(state);
    };
  }
};

TEST(PortalRequestPath, FollowsTheDocumentedRule) {
  EXPECT_EQ(portal_request_path(":1.42", "hushquill_bind_3").toStdString(),
            "/org/freedesktop/portal/desktop/request/1_42/hushquill_bind_3");
  EXPECT_EQ(portal_request_path(":12.3.4", "t").toStdString(),
            "/org/freedesktop/portal/desktop/request/12_3_4/t");
}

// First of the registrations in this process: Qt D-Bus must be able to deliver the key signals
// before anything else has used an object path.
TEST(PortalShortcuts, BindsTheShortcutAndHearsItsPressesAndReleases) {
  Portal portal;
  ASSERT_TRUE(portal.ready());
  portal.command("bind-as Ctrl+Alt+D");
  auto registrar = make_portal_hotkey_registrar();
  Heard heard;
  const Status bound = registrar->register_hotkey(kShortcut, heard.handler());
  ASSERT_TRUE(bound) << bound.error();
  // The stand-in sends each Response before its method's reply, to the path the documented rule
  // gives: the registration only gets this far when the registrar subscribed that path.
  const std::string session = portal.newest_session();
  EXPECT_TRUE(portal.printed("bind " + session + " dictate CTRL+SHIFT+space"));
  EXPECT_EQ(registrar->bound_trigger(), "Ctrl+Alt+D");

  portal.command("activate dictate");
  ASSERT_TRUE(pump_until([&] { return heard.states.size() == 1; }));
  portal.command("deactivate dictate");
  ASSERT_TRUE(pump_until([&] { return heard.states.size() == 2; }));
  EXPECT_EQ(heard.states, (std::vector<KeyState>{KeyState::Pressed, KeyState::Released}));

  // Another shortcut id, and another session's signal, are not ours.
  portal.command("activate something-else");
  portal.command("activate-session /org/freedesktop/portal/desktop/session/1_1/other dictate");
  QCoreApplication::processEvents(QEventLoop::AllEvents, 300);
  EXPECT_EQ(heard.states.size(), 2u);
}

TEST(PortalShortcuts, AvailableOnlyWhileThePortalRuns) {
  EXPECT_FALSE(portal_global_shortcuts_available());
  auto registrar = make_portal_hotkey_registrar();
  const Status without = registrar->register_hotkey(kShortcut, [](const HotKey&, KeyState) {});
  ASSERT_FALSE(without);
  EXPECT_EQ(without.error().rfind("Unable to register hotkey: ", 0), 0u) << without.error();
  Portal portal;
  ASSERT_TRUE(portal.ready());
  EXPECT_TRUE(portal_global_shortcuts_available());
}

TEST(PortalShortcuts, HoldsOneShortcutAndClosesItsSession) {
  Portal portal;
  ASSERT_TRUE(portal.ready());
  auto registrar = make_portal_hotkey_registrar();
  Heard heard;
  ASSERT_TRUE(registrar->register_hotkey(kShortcut, heard.handler()));
  const std::string first = portal.newest_session();

  // Escape (the cancel key while recording) is refused; releasing it leaves the shortcut.
  const Status escape =
      registrar->register_hotkey(HotKey{0, Key::Escape}, [](const HotKey&, KeyState) {});
  ASSERT_FALSE(escape);
  EXPECT_EQ(escape.error(), "Unable to register hotkey: the desktop portal holds one shortcut");
  EXPECT_TRUE(registrar->unregister_hotkey(HotKey{0, Key::Escape}));
  EXPECT_FALSE(portal.printed("closed " + first));

  // Escape held for a moment never reaches the portal.
  EXPECT_FALSE(registrar->grab_briefly(HotKey{0, Key::Escape}, [](const HotKey&, KeyState) {}));
  EXPECT_EQ(portal.line_starting("bind " + first + " dictate Escape"), "");

  // The same shortcut again: the old session closed first (a session binds once), the new one
  // under the same token, as in every run of the program.
  ASSERT_TRUE(registrar->register_hotkey(kShortcut, heard.handler()));
  const std::string second = portal.newest_session();
  EXPECT_TRUE(portal.printed("closed " + first));
  EXPECT_EQ(second, first);
  EXPECT_EQ(second.substr(second.rfind('/')), "/hushquill");
  portal.command("activate dictate");
  ASSERT_TRUE(pump_until([&] { return heard.states.size() == 1; }));

  ASSERT_TRUE(registrar->unregister_all());
  EXPECT_TRUE(pump_until([&] { return portal.printed("closed " + second); }));
  EXPECT_EQ(registrar->bound_trigger(), "");
}

TEST(PortalShortcuts, ABindTheDesktopRefusesIsAnErrorAndLeavesNothingOpen) {
  Portal portal;
  ASSERT_TRUE(portal.ready());
  auto registrar = make_portal_hotkey_registrar();
  const struct {
    const char* answer;
    const char* error;
  } cases[] = {
      {"cancel", "Unable to register hotkey: the desktop's shortcut dialog was cancelled"},
      {"fail", "Unable to register hotkey: the desktop portal refused the request"},
      {"none", "Unable to register hotkey: the desktop did not bind the shortcut"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    portal.command(std::string("answer ") + c.answer);
    Heard heard;
    const Status bound = registrar->register_hotkey(kShortcut, heard.handler());
    ASSERT_FALSE(bound);
    EXPECT_EQ(bound.error(), c.error);
    EXPECT_EQ(registrar->bound_trigger(), "");
    const std::string session = portal.newest_session();
    EXPECT_TRUE(pump_until([&] { return portal.printed("closed " + session); }));
  }
  // Once the desktop agrees, the shortcut binds.
  portal.command("answer accept");
  Heard heard;
  ASSERT_TRUE(registrar->register_hotkey(kShortcut, heard.handler()));
  EXPECT_EQ(registrar->bound_trigger(), "CTRL+SHIFT+space");
}

// Plasma 5.27 and 6.0 bind what CreateSession is given and answer BindShortcuts with nothing;
// the shortcut is found bound without BindShortcuts, which would open Plasma's settings.
TEST(PortalShortcuts, BindsWherePlasmaReadsTheShortcut) {
  Portal portal;
  ASSERT_TRUE(portal.ready());
  portal.command("binds-at create");
  portal.command("bind-as Meta+D");
  auto registrar = make_portal_hotkey_registrar();
  Heard heard;
  const Status bound = registrar->register_hotkey(kShortcut, heard.handler());
  ASSERT_TRUE(bound) << bound.error();
  const std::string session = portal.newest_session();
  EXPECT_TRUE(portal.printed("create " + session + " dictate CTRL+SHIFT+space"));
  EXPECT_EQ(portal.line_starting("bind "), "");
  EXPECT_EQ(registrar->bound_trigger(), "Meta+D");
  EXPECT_EQ(registrar->notice(), "");
  portal.command("activate dictate");
  EXPECT_TRUE(pump_until([&] { return heard.states.size() == 1; }));
}

TEST(PortalShortcuts, FollowsTheHandlesOfPortalsBeforeVersion09) {
  Portal portal;
  ASSERT_TRUE(portal.ready());
  portal.command("handles legacy");
  auto registrar = make_portal_hotkey_registrar();
  Heard heard;
  const Status bound = registrar->register_hotkey(kShortcut, heard.handler());
  ASSERT_TRUE(bound) << bound.error();
  EXPECT_NE(portal.line_starting("session "), "");
  EXPECT_NE(portal.line_starting("session ").find("/request/legacy/"), std::string::npos);
  portal.command("activate dictate");
  EXPECT_TRUE(pump_until([&] { return heard.states.size() == 1; }));
}

}  // namespace
}  // namespace hq

int main(int argc, char** argv) {
  // A private session bus for this process and the stand-in portal it starts.
  bool ok = false;
  const std::string out = hq::testing::run_command(
      "dbus-daemon --config-file=" HQ_SOURCE_DIR
      "/tests/support/session-bus.conf --fork --nopidfile --print-address=1 --print-pid=1",
      &ok);
  const auto newline = out.find('\n');
  if (!ok || newline == std::string::npos) {
    std::fprintf(stderr, "test_portal_shortcuts: dbus-daemon did not start\n");
    return 1;
  }
  const std::string address = out.substr(0, newline);
  const pid_t bus_pid = static_cast<pid_t>(std::atoi(out.c_str() + newline + 1));
  ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
  int result = 1;
  {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    result = RUN_ALL_TESTS();
  }
  if (bus_pid > 0) ::kill(bus_pid, SIGTERM);
  return result;
}
