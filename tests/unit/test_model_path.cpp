// Which file a model name resolves to: the user's models folder before the resource folder.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "whisper/model_path.h"

namespace fs = std::filesystem;

namespace hq {
namespace {

// Gives each test a fresh temporary folder holding a config root and the path of a resource
// folder, then places files, links, folders and pipes there and checks what resolve_model_path and
// missing_model_message make of them. The user's folder is reached only through
// HUSHQUILL_CONFIG_DIR, which must be set before the first lookup, while the resource folder is
// passed in by each call. Nothing creates either "models" folder up front, so a test starts with
// no models at all.
class ResolveModelPath : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the six X's in place, so the pattern has to be a writable string;
    // afterwards it holds the real folder name.
    std::string pattern = (fs::temp_directory_path() / "hq-resolve-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    base_ = pattern;
    root_ = base_ / "config";
    resources_ = base_ / "resources";
    fs::create_directories(root_);
    setenv("HUSHQUILL_CONFIG_DIR", root_.c_str(), 1);
  }
  void TearDown() override {
    unsetenv("HUSHQUILL_CONFIG_DIR");
    fs::remove_all(base_);
  }

  // Creates the missing parent folders first, so the first user file also brings root_/models into
  // being. The temporary stream closes at the end of its statement, so the contents are on disk
  // before the path is returned.
  static fs::path touch(const fs::path& path, const std::string& contents = "") {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << contents;
    return path;
  }

  fs::path user_file(const std::string& file) const { return root_ / "models" / file; }
  fs::path resource_file(const std::string& file) const { return resources_ / "models" / file; }

  fs::path base_, root_, resources_;
};

TEST_F(ResolveModelPath, NothingAnywhereGivesNothingAndCreatesNoFolder) {
  EXPECT_EQ(resolve_model_path("tiny.en", std::nullopt), std::nullopt);
  EXPECT_EQ(resolve_model_path("tiny.en", resources_), std::nullopt);
  // SetUp made root_ itself, so this shows that a lookup leaves the config root as it found it.
  EXPECT_FALSE(fs::exists(root_ / "models"));
}

TEST_F(ResolveModelPath, UserFolderShadowsResourceFolder) {
  const fs::path shipped = touch(resource_file("ggml-base.en.bin"), "shipped");
  EXPECT_EQ(resolve_model_path("base.en", resources_), shipped.string());
  // The shipped file is still there, but without a resource folder only the user's folder is
  // searched.
  EXPECT_EQ(resolve_model_path("base.en", std::nullopt), std::nullopt);

  const fs::path downloaded = touch(user_file("ggml-base.en.bin"), "downloaded");
  EXPECT_EQ(resolve_model_path("base.en", resources_), downloaded.string());
  // "base" stands for ggml-base.bin; the two ggml-base.en.bin files are no substitute for it.
  EXPECT_EQ(resolve_model_path("base", resources_), std::nullopt);
}

TEST_F(ResolveModelPath, OnlyRegularFilesCount) {
  // A zero-byte file and a link to a file count; a folder, a FIFO (which would block the program
  // in open()), a download in progress and a broken link do not.
  const fs::path empty = touch(user_file("ggml-tiny.bin"));
  EXPECT_EQ(resolve_model_path("tiny", std::nullopt), empty.string());
  fs::create_symlink(empty, user_file("ggml-tiny.en.bin"));
  // The answer is the link's own path, not that of the file it points to.
  EXPECT_EQ(resolve_model_path("tiny.en", std::nullopt), user_file("ggml-tiny.en.bin").string());

  fs::create_directories(user_file("ggml-small.bin"));
  EXPECT_EQ(resolve_model_path("small", std::nullopt), std::nullopt);
  ASSERT_EQ(::mkfifo(user_file("ggml-small.en.bin").c_str(), 0600), 0);
  EXPECT_EQ(resolve_model_path("small.en", std::nullopt), std::nullopt);

  touch(user_file("ggml-medium.bin.tmp"), "partial");
  EXPECT_EQ(resolve_model_path("medium", std::nullopt), std::nullopt);

  // gone.bin is never created, so the link leads nowhere.
  fs::create_symlink(base_ / "gone.bin", user_file("ggml-base.bin"));
  EXPECT_EQ(resolve_model_path("base", std::nullopt), std::nullopt);
}

TEST_F(ResolveModelPath, AnyNameFollowsTheFilePattern) {
  const fs::path custom = touch(user_file("ggml-large-v3-turbo.bin"));
  EXPECT_EQ(resolve_model_path("large-v3-turbo", std::nullopt), custom.string());
  // Names are used unchanged: no case folding, no trimming.
  touch(user_file("ggml-tiny.en.bin"));
  EXPECT_EQ(resolve_model_path("TINY.EN", std::nullopt), std::nullopt);
  EXPECT_EQ(resolve_model_path(" tiny.en", std::nullopt), std::nullopt);
}

TEST_F(ResolveModelPath, PathTextIsUtf8) {
  // The byte FF never occurs in UTF-8. The file is still found under its raw name, but the
  // returned text carries U+FFFD (EF BF BD) in its place, so that text no longer spells the
  // folder's name on disk.
  const fs::path odd_resources = base_ / "res\xFF";
  touch(odd_resources / "models" / "ggml-tiny.bin");
  const auto resolved = resolve_model_path("tiny", odd_resources);
  ASSERT_TRUE(resolved.has_value());
  EXPECT_EQ(*resolved, base_.string() + "/res\xEF\xBF\xBD/models/ggml-tiny.bin");
}

// A model that cannot be found says what stands in its place when that is no file: downloading
// it again (what "not found" asks for) would not help.
TEST_F(ResolveModelPath, MissingModelMessageSaysWhatIsInTheModelsPlace) {
  EXPECT_EQ(missing_model_message("tiny.en", resources_),
            "Model 'tiny.en' not found. Download it from Settings > Models.");
  fs::create_directories(user_file("ggml-tiny.en.bin"));
  EXPECT_EQ(missing_model_message("tiny.en", resources_),
            "Model 'tiny.en' cannot be used: " + user_file("ggml-tiny.en.bin").string() +
                " is a folder, not a model file. Remove it, then download the model from "
                "Settings > Models.");
  // mkfifo creates no parent folders, and no earlier step has made this one.
  fs::create_directories(resources_ / "models");
  ASSERT_EQ(mkfifo(resource_file("ggml-base.bin").c_str(), 0600), 0);
  EXPECT_EQ(missing_model_message("base", resources_),
            "Model 'base' cannot be used: " + resource_file("ggml-base.bin").string() +
                " is a named pipe (FIFO), not a model file. Remove it, then download the model "
                "from Settings > Models.");
  // With no resource folder given, the pipe is out of sight and the plain message returns.
  EXPECT_EQ(missing_model_message("base", std::nullopt),
            "Model 'base' not found. Download it from Settings > Models.");
}

}  // namespace
}  // namespace hq
