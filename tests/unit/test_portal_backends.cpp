// Whose backend answers for a portal interface: the .portal files as Debian 12 installs them
// (GNOME's, GTK's, KDE's), read from a folder, against the session's desktop names.
#include <gtest/gtest.h>

#include <fstream>

#include "platform/linux/portal_backends.h"
#include "support/temp_dir.h"

namespace hq {
namespace {

constexpr const char* kShortcuts = "org.freedesktop.impl.portal.GlobalShortcuts";
constexpr const char* kRemoteDesktop = "org.freedesktop.impl.portal.RemoteDesktop";

void write(const std::filesystem::path& file, const std::string& text) {
  std::ofstream(file) << text;
}

class PortalBackends : public ::testing::Test {
 protected:
  void install_gnome() {
    write(dir_.path() / "gnome.portal",
          "[portal]\nDBusName=org.freedesktop.impl.portal.desktop.gnome\n"
          "Interfaces=org.freedesktop.impl.portal.Account;org.freedesktop.impl.portal.Screenshot;"
          "org.freedesktop.impl.portal.ScreenCast;org.freedesktop.impl.portal.RemoteDesktop;\n"
          "UseIn=gnome\n");
    write(dir_.path() / "gtk.portal",
          "[portal]\nDBusName=org.freedesktop.impl.portal.desktop.gtk\n"
          "Interfaces=org.freedesktop.impl.portal.FileChooser;org.freedesktop.impl.portal.Print;\n"
          "UseIn=gnome\n");
  }
  void install_kde() {
    write(dir_.path() / "kde.portal",
          "[portal]\r\nDBusName=org.freedesktop.impl.portal.desktop.kde\r\n"
          "Interfaces = org.freedesktop.impl.portal.GlobalShortcuts;"
          "org.freedesktop.impl.portal.RemoteDesktop\r\nUseIn=KDE\r\n");
  }
  bool own(const char* interface, std::vector<std::string> desktops) {
    return portal_interface_is_desktops_own(read_portal_backends(dir_.path()), interface, desktops);
  }

  testing::TempDir dir_;
};

TEST_F(PortalBackends, ReadsNamesInterfacesAndDesktops) {
  install_kde();
  write(dir_.path() / "notes.txt", "[portal]\nInterfaces=x\n");
  const std::vector<PortalBackend> backends = read_portal_backends(dir_.path());
  ASSERT_EQ(backends.size(), 1u);
  EXPECT_EQ(backends[0].name, "kde");
  EXPECT_EQ(backends[0].interfaces, (std::vector<std::string>{kShortcuts, kRemoteDesktop}));
  EXPECT_EQ(backends[0].use_in, (std::vector<std::string>{"KDE"}));
}

TEST_F(PortalBackends, AnotherDesktopsBackendIsNotTheSessions) {
  install_gnome();
  install_kde();
  // GNOME 43 with KDE's backend installed: its shortcuts would be KDE's.
  EXPECT_FALSE(own(kShortcuts, {"GNOME"}));
  EXPECT_FALSE(own(kShortcuts, {"ubuntu", "GNOME"}));
  EXPECT_TRUE(own(kRemoteDesktop, {"GNOME"}));
  EXPECT_TRUE(own(kShortcuts, {"KDE"}));
  // sway has no backend of its own for shortcuts here either.
  EXPECT_FALSE(own(kShortcuts, {"sway"}));
}

TEST_F(PortalBackends, NothingToJudgeByIsTrusted) {
  // No desktop named (a bare compositor), or no backend files where the portal keeps them.
  install_kde();
  EXPECT_TRUE(own(kShortcuts, {}));
  std::filesystem::remove(dir_.path() / "kde.portal");
  EXPECT_TRUE(own(kShortcuts, {"GNOME"}));
}

}  // namespace
}  // namespace hq
