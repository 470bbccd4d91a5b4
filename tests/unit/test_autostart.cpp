// Launch at login: the XDG autostart entry and the macOS launch agent, written into a temporary
// home, and the two command bodies with their error prefixes.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "main/autostart.h"
#include "support/fake_shell.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace hq {
namespace {

using testing::read_file;
using EnvVar = testing::ScopedEnv;

// A temporary home with XDG_CONFIG_HOME unset, and the program at a path inside it.
struct Autostart : ::testing::Test {
  Autostart() : home_var("HOME", home.path().c_str()), xdg_var("XDG_CONFIG_HOME", nullptr) {
    exe = home.path() / "bin" / "hushquill";
    fs::create_directories(exe.parent_path());
    std::ofstream(exe) << "";
  }
  AppHandle app_with(std::unique_ptr<LoginItemRegistrar> items) {
    PlatformServices services;
    services.login_items = std::move(items);
    return std::make_shared<App>(shell, AppSettings{}, std::move(services));
  }

  testing::TempDir home;
  EnvVar home_var, xdg_var;
  testing::FakeShell shell;
  fs::path exe;
};

TEST_F(Autostart, EnableCheckDisableDisableAgain) {
  const fs::path entry = home.path() / ".config" / "autostart" / "Hushquill.desktop";
  auto app = app_with(make_login_item_registrar(exe));

  ASSERT_TRUE(get_autostart(app));
  EXPECT_FALSE(get_autostart(app).value());
  ASSERT_TRUE(set_autostart(app, true));
  EXPECT_TRUE(get_autostart(app).value());
  EXPECT_EQ(read_file(entry), xdg_desktop_entry(exe));
  EXPECT_NE(read_file(entry).find("\nExec=\"" + exe.string() + "\"\n"), std::string::npos);

  ASSERT_TRUE(set_autostart(app, false));
  EXPECT_FALSE(fs::exists(entry));
  EXPECT_FALSE(get_autostart(app).value());
  EXPECT_TRUE(set_autostart(app, false));
}

TEST_F(Autostart, XdgConfigHomeIsHonouredWhenAbsolute) {
  auto app = app_with(make_file_login_item(exe, linux_conventions().login_item));
  {
    EnvVar xdg("XDG_CONFIG_HOME", (home.path() / "xdg").c_str());
    ASSERT_TRUE(set_autostart(app, true));
    EXPECT_TRUE(fs::exists(home.path() / "xdg" / "autostart" / "Hushquill.desktop"));
  }
  {
    EnvVar xdg("XDG_CONFIG_HOME", "relative/xdg");
    ASSERT_TRUE(set_autostart(app, true));
    EXPECT_TRUE(fs::exists(home.path() / ".config" / "autostart" / "Hushquill.desktop"));
  }
}

TEST_F(Autostart, EntryNamesTheCanonicalProgram) {
  const fs::path link = home.path() / "link-to-hushquill";
  fs::create_symlink(exe, link);
  auto app = app_with(make_login_item_registrar(home.path() / "." / link.filename()));
  ASSERT_TRUE(set_autostart(app, true));
  EXPECT_EQ(read_file(home.path() / ".config/autostart/Hushquill.desktop"), xdg_desktop_entry(exe));
}

TEST_F(Autostart, FailuresCarryTheirPrefixes) {
  // A file where the folder should be: creating the folder, and removing the entry, fail.
  std::ofstream(home.path() / "not-a-folder") << "x";
  auto app = app_with(make_file_login_item(exe, linux_conventions().login_item));
  {
    EnvVar xdg("XDG_CONFIG_HOME", (home.path() / "not-a-folder").c_str());
    const Status enabled = set_autostart(app, true);
    ASSERT_FALSE(enabled);
    EXPECT_EQ(enabled.error().rfind("Failed to enable autostart: ", 0), 0u) << enabled.error();
    EXPECT_NE(enabled.error().find("Not a directory"), std::string::npos) << enabled.error();
  }
  fs::create_directories(home.path() / ".config/autostart/Hushquill.desktop/occupied");
  const Status disabled = set_autostart(app, false);
  ASSERT_FALSE(disabled);
  EXPECT_EQ(disabled.error().rfind("Failed to disable autostart: ", 0), 0u) << disabled.error();

  auto without = app_with(nullptr);
  EXPECT_EQ(get_autostart(without).error().rfind("Failed to check autostart: ", 0), 0u);
}

// Exec values as the Desktop Entry specification spells them: the argument quoted, with ", `, $
// and \ escaped and % doubled, then every backslash doubled again by the string escapes.
TEST(DesktopEntry, ExecQuoting) {
  const std::pair<std::string, std::string> cases[] = {
      {"/usr/bin/hushquill", "Exec=\"/usr/bin/hushquill\""},
      {"/opt/My Apps/hushquill", "Exec=\"/opt/My Apps/hushquill\""},
      {"/opt/it's (new)/a;b&c|d~e#f*g?h<i>j", "Exec=\"/opt/it's (new)/a;b&c|d~e#f*g?h<i>j\""},
      {"/opt/50%/hq", "Exec=\"/opt/50%%/hq\""},
      {"/opt/\"q\"/hq", R"(Exec="/opt/\\"q\\"/hq")"},
      {"/opt/$HOME/`x`/hq", R"(Exec="/opt/\\$HOME/\\`x\\`/hq")"},
      {"/opt/back\\slash/hq", R"(Exec="/opt/back\\\\slash/hq")"},
      {"/opt/tab\there/hq", R"(Exec="/opt/tab\there/hq")"},
      {"/opt/Ünïcødé/hq", "Exec=\"/opt/Ünïcødé/hq\""},
  };
  for (const auto& [path, exec] : cases) {
    const std::string entry = xdg_desktop_entry(path);
    EXPECT_NE(entry.find("\n" + exec + "\n"), std::string::npos) << path << "\n" << entry;
  }
  const std::string entry = xdg_desktop_entry("/usr/bin/hushquill");
  EXPECT_EQ(entry.rfind("[Desktop Entry]\n", 0), 0u);
  EXPECT_NE(entry.find("\nType=Application\n"), std::string::npos);
  EXPECT_NE(entry.find("\nName=Hushquill\n"), std::string::npos);
}

TEST(LaunchAgent, PlistForAPlainPath) {
  EXPECT_EQ(launch_agent_plist("/Applications/Hushquill.app/Contents/MacOS/Hushquill"),
            R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
  <key>Label</key>
  <string>Hushquill</string>
  <key>ProgramArguments</key>
  <array>
    <string>/Applications/Hushquill.app/Contents/MacOS/Hushquill</string>
  </array>
  <key>RunAtLoad</key>
  <true/>
</dict>
</plist>
)");
}

// The launch agent written into a temporary home, read back by an independent plist parser.
TEST_F(Autostart, LaunchAgentReadsBackWithAPlistParser) {
  const fs::path odd = home.path() / "A&B <C> 'd' \"e\"" / "Hushquill";
  auto app = app_with(make_file_login_item(odd, macos_conventions().login_item));
  ASSERT_TRUE(set_autostart(app, true));
  const fs::path plist = home.path() / "Library" / "LaunchAgents" / "Hushquill.plist";
  ASSERT_TRUE(fs::exists(plist));
  EXPECT_TRUE(get_autostart(app).value());

  const std::string command =
      "python3 -c 'import plistlib,sys,json; print(json.dumps(plistlib.load(open(sys.argv[1], "
      "\"rb\")), sort_keys=True))' '" +
      plist.string() + "'";
  std::FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string out;
  char buf[512];
  while (size_t n = std::fread(buf, 1, sizeof buf, pipe)) out.append(buf, n);
  ASSERT_EQ(::pclose(pipe), 0) << out;
  const Json parsed = Json::parse(out);
  EXPECT_EQ(parsed["Label"], "Hushquill");
  EXPECT_EQ(parsed["ProgramArguments"], Json::array({odd.string()}));
  EXPECT_EQ(parsed["RunAtLoad"], true);

  ASSERT_TRUE(set_autostart(app, false));
  EXPECT_FALSE(fs::exists(plist));
}

// A downloaded app opened where it was unpacked runs from a random folder that is gone after a
// restart: no entry is written for it, and an entry made earlier can still be checked and removed.
TEST_F(Autostart, TranslocatedProgramIsRefusedWithAMessage) {
  const fs::path moved = "/Applications/Hushquill.app/Contents/MacOS/Hushquill";
  const fs::path translocated =
      "/private/var/folders/xy/T/AppTranslocation/1A2B-3C/d/Hushquill.app/Contents/MacOS/Hushquill";
  EXPECT_FALSE(is_translocated(moved));
  EXPECT_TRUE(is_translocated(translocated));
  EXPECT_FALSE(is_translocated(home.path() / "MyAppTranslocation" / "Hushquill"));

  const fs::path plist = home.path() / "Library" / "LaunchAgents" / "Hushquill.plist";
  auto app = app_with(make_file_login_item(translocated, macos_conventions().login_item));
  const Status enabled = set_autostart(app, true);
  ASSERT_FALSE(enabled);
  EXPECT_EQ(enabled.error(), "Failed to enable autostart: " + std::string(kTranslocatedRefusal));
  EXPECT_FALSE(fs::exists(plist));

  ASSERT_TRUE(
      set_autostart(app_with(make_file_login_item(moved, macos_conventions().login_item)), true));
  EXPECT_TRUE(get_autostart(app).value());
  ASSERT_TRUE(set_autostart(app, false));
  EXPECT_FALSE(fs::exists(plist));
}

}  // namespace
}  // namespace hq
