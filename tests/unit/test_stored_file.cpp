// Reading the program's own files and cleaning up after interrupted writes.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "store/stored_file.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace hq {
namespace {

pid_t finished_process() {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ::waitpid(child, nullptr, 0);
  return child;
}

TEST(StoredFile, StaleTemporaryFilesOfDeadWritersAreRemoved) {
  testing::TempConfigRoot root;
  const std::string dead = std::to_string(finished_process());
  const std::string alive = std::to_string(::getppid());
  const std::vector<std::string> removed = {"history.json.tmp-" + dead + "-0",
                                            "settings.json.tmp-" + dead + "-12"};
  const std::vector<std::string> kept = {
      "history.json.tmp-" + alive + "-0",  // its writer still runs
      "history.json",
      "notes.tmp-draft",
      "history.json.tmp-x-1",
      "ggml-tiny.bin.tmp",
      "history.json.unreadable-1700000000"};
  for (const auto& name : removed) testing::write_file(root.path() / name, "partial");
  for (const auto& name : kept) testing::write_file(root.path() / name, "keep");

  remove_stale_temporary_files(root.path());
  for (const auto& name : removed) EXPECT_FALSE(fs::exists(root.path() / name)) << name;
  for (const auto& name : kept) EXPECT_TRUE(fs::exists(root.path() / name)) << name;
}

TEST(StoredFile, ReadsBytesTellsMissingAndRefusesWhatIsNotAFile) {
  testing::TempConfigRoot root;
  const fs::path file = root.path() / "f.json";
  auto missing = read_stored_file(file);
  ASSERT_TRUE(missing.ok());
  EXPECT_FALSE(missing.value().has_value());

  testing::write_file(file, std::string("a\0b", 3));
  auto bytes = read_stored_file(file);
  ASSERT_TRUE(bytes.ok());
  EXPECT_EQ(*bytes.value(), std::string("a\0b", 3));

  fs::remove(file);
  fs::create_directory(file);
  auto folder = read_stored_file(file);
  ASSERT_FALSE(folder.ok());
  EXPECT_EQ(folder.error(), "Is a directory");
  // Only regular files are moved aside; a folder stays where it is.
  EXPECT_TRUE(keep_unreadable_aside(file, "test").ok());
  EXPECT_TRUE(fs::is_directory(file));
}

}  // namespace
}  // namespace hq
