// Where files live and the diagnostic logs.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include <sys/stat.h>

#include "platform/conventions.h"
#include "store/paths.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using hq::testing::TempDir;

using hq::testing::read_file;
using EnvVar = hq::testing::ScopedEnv;

TEST(ConfigRoot, OverrideIsCreatedWithAllMissingParents) {
  TempDir tmp;
  const fs::path nested = tmp.path() / "a" / "b" / "c";
  EnvVar var("HUSHQUILL_CONFIG_DIR", nested.c_str());
  EXPECT_EQ(hq::config_root(), nested);
  EXPECT_TRUE(fs::is_directory(nested));
}

TEST(ConfigRoot, EmptyOverrideMeansTheWorkingDirectory) {
  EnvVar var("HUSHQUILL_CONFIG_DIR", "");
  EXPECT_EQ(hq::config_root(), fs::path());
}

TEST(ConfigRoot, WithoutOverrideUsesXdgConfigHomeThenHome) {
  TempDir tmp;
  EnvVar unset("HUSHQUILL_CONFIG_DIR", nullptr);
  EnvVar home("HOME", tmp.path().c_str());
  {
    EnvVar xdg("XDG_CONFIG_HOME", (tmp.path() / "xdg").c_str());
    EXPECT_EQ(hq::config_root(), tmp.path() / "xdg" / "Hushquill");
  }
  {
    EnvVar xdg("XDG_CONFIG_HOME", nullptr);
    EXPECT_EQ(hq::config_root(), tmp.path() / ".config" / "Hushquill");
    EXPECT_TRUE(fs::is_directory(tmp.path() / ".config" / "Hushquill"));
  }
}

// Each OS's own place, whichever OS runs the test; a relative XDG_CONFIG_HOME is invalid.
TEST(ConfigRoot, EachOsHasItsPerUserRoot) {
  TempDir tmp;
  EnvVar home("HOME", tmp.path().c_str());
  EnvVar xdg("XDG_CONFIG_HOME", "relative/xdg");
  EXPECT_EQ(hq::linux_conventions().per_user_config_root(), tmp.path() / ".config" / "Hushquill");
  EXPECT_EQ(hq::macos_conventions().per_user_config_root(),
            tmp.path() / "Library" / "Application Support" / "Hushquill");
  EXPECT_EQ(hq::linux_conventions().login_item.location(),
            tmp.path() / ".config" / "autostart" / "Hushquill.desktop");
  EXPECT_EQ(hq::macos_conventions().login_item.location(),
            tmp.path() / "Library" / "LaunchAgents" / "Hushquill.plist");
}

TEST(LogLine, AppendsStampedLinesVerbatimInCallOrder) {
  TempDir tmp;
  EnvVar var("HUSHQUILL_CONFIG_DIR", tmp.path().c_str());
  hq::log_line("app", "first");
  hq::log_line("app", "a\nb");
  hq::log_line("perf", "[perf] total pipeline: 12ms");
  const std::regex app_log(R"(\[\d+\] first\n\[\d+\] a\nb\n)");
  EXPECT_TRUE(std::regex_match(read_file(tmp.path() / "app.log"), app_log))
      << read_file(tmp.path() / "app.log");
  EXPECT_TRUE(std::regex_match(read_file(tmp.path() / "perf.log"),
                               std::regex(R"(\[\d+\] \[perf\] total pipeline: 12ms\n)")));
}

TEST(LogLine, RootUnderARegularFileLosesLinesSilently) {
  TempDir tmp;
  std::ofstream(tmp.path() / "file") << "x";
  const fs::path root = tmp.path() / "file" / "root";
  EnvVar var("HUSHQUILL_CONFIG_DIR", root.c_str());
  EXPECT_EQ(hq::config_root(), root);
  hq::log_line("app", "lost");  // must not throw or crash
  EXPECT_FALSE(fs::exists(root));
}

TEST(WriteFileAtomically, ReplacesWholeOrLeavesTheOldFile) {
  TempDir tmp;
  const fs::path file = tmp.path() / "data.json";
  ASSERT_TRUE(hq::write_file_atomically(file, "old"));
  ASSERT_TRUE(hq::write_file_atomically(file, "new"));
  EXPECT_EQ(read_file(file), "new");
  // A target that cannot be replaced (a folder) fails and leaves no temporary file behind.
  fs::create_directory(tmp.path() / "dir");
  std::ofstream(tmp.path() / "dir" / "keep") << "x";
  EXPECT_FALSE(hq::write_file_atomically(tmp.path() / "dir", "data"));
  EXPECT_EQ(std::distance(fs::directory_iterator(tmp.path()), fs::directory_iterator()), 2);
}

// What the user said lives in these files: they are the owner's alone, whatever the umask.
class PrivateFiles : public ::testing::Test {
 protected:
  static fs::perms mode(const fs::path& path) {
    return fs::status(path).permissions() & fs::perms::mask;
  }
  void SetUp() override { old_umask_ = ::umask(022); }
  void TearDown() override { ::umask(old_umask_); }

  TempDir tmp_;
  mode_t old_umask_ = 0;
};

constexpr fs::perms kOwnerReadWrite = fs::perms::owner_read | fs::perms::owner_write;

TEST_F(PrivateFiles, CreatedRootFoldersAndFilesAreOwnerOnly) {
  const fs::path root = tmp_.path() / "new" / "root";
  EnvVar var("HUSHQUILL_CONFIG_DIR", root.c_str());
  hq::log_line("app", "started");
  ASSERT_TRUE(hq::write_file_atomically(root / "settings.json", "{}"));
  hq::create_private_directories(root / "models");
  EXPECT_EQ(mode(tmp_.path() / "new"), fs::perms::owner_all);
  EXPECT_EQ(mode(root), fs::perms::owner_all);
  EXPECT_EQ(mode(root / "models"), fs::perms::owner_all);
  EXPECT_EQ(mode(root / "app.log"), kOwnerReadWrite);
  EXPECT_EQ(mode(root / "settings.json"), kOwnerReadWrite);
}

TEST_F(PrivateFiles, ExistingFilesAreTightenedOnTheNextWriteAndFoldersKept) {
  EnvVar var("HUSHQUILL_CONFIG_DIR", tmp_.path().c_str());
  fs::permissions(tmp_.path(), fs::perms::owner_all | fs::perms::group_read |
                                   fs::perms::group_exec | fs::perms::others_read |
                                   fs::perms::others_exec);
  for (const char* name : {"app.log", "history.json"}) {
    std::ofstream(tmp_.path() / name) << "old\n";
    fs::permissions(tmp_.path() / name,
                    kOwnerReadWrite | fs::perms::group_read | fs::perms::others_read);
  }
  hq::log_line("app", "next");
  ASSERT_TRUE(hq::write_file_atomically(tmp_.path() / "history.json", "[]"));
  EXPECT_EQ(mode(tmp_.path() / "app.log"), kOwnerReadWrite);
  EXPECT_EQ(mode(tmp_.path() / "history.json"), kOwnerReadWrite);
  // A folder the user made keeps the permissions the user gave it.
  EXPECT_EQ(mode(tmp_.path()) & fs::perms::others_read, fs::perms::others_read);
}
