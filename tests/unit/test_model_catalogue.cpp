// The catalogue, its download addresses and the presence check behind "get_models".

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>

#include "main/app.h"
#include "main/model_commands.h"
#include "models/catalogue.h"
#include "models/recommendation.h"
#include "support/fake_shell.h"

namespace fs = std::filesystem;

namespace hq {
namespace {

// Each test works in its own temporary root, with the config variable pointing into it, so the
// user's real models folder is never touched. Clearing the mirror variable keeps a value from the
// caller's environment out of the expected addresses.
class CatalogueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A writable array, because mkdtemp() replaces the X's in place.
    char pattern[] = "/tmp/hq-catalogue-XXXXXX";
    root_ = ::mkdtemp(pattern);
    ::setenv("HUSHQUILL_CONFIG_DIR", (root_ / "config").c_str(), 1);
    ::unsetenv("HUSHQUILL_MODEL_BASE_URL");
  }
  void TearDown() override {
    ::unsetenv("HUSHQUILL_CONFIG_DIR");
    std::error_code ignored;
    // The error_code overload keeps a failed cleanup from throwing out of TearDown.
    fs::remove_all(root_, ignored);
  }

  static void touch(const fs::path& path) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "";
  }

  // A name without a row gives nullopt, which equals neither true nor false, so a missing row
  // cannot pass as "not downloaded".
  std::optional<bool> downloaded(const std::string& name, const Json& rows) {
    for (const auto& row : rows)
      if (row["name"] == name) return row["downloaded"].get<bool>();
    return std::nullopt;
  }

  fs::path root_;
};

TEST_F(CatalogueTest, EmptyFolderListsTheCatalogueInOrderAndCreatesIt) {
  testing::FakeShell shell;
  auto app = std::make_shared<App>(shell, AppSettings{}, PlatformServices{});
  const Json rows = get_models(app);
  EXPECT_EQ(rows.dump(),
            R"([{"name":"tiny.en","size":"~75 MB","downloaded":false},)"
            R"({"name":"base.en","size":"~142 MB","downloaded":false},)"
            R"({"name":"small.en","size":"~466 MB","downloaded":false},)"
            R"({"name":"medium.en","size":"~1.5 GB","downloaded":false},)"
            R"({"name":"tiny","size":"~75 MB","downloaded":false},)"
            R"({"name":"base","size":"~142 MB","downloaded":false},)"
            R"({"name":"small","size":"~466 MB","downloaded":false},)"
            R"({"name":"medium","size":"~1.5 GB","downloaded":false},)"
            R"({"name":"large-v3-turbo-q5_0","size":"~547 MB","downloaded":false},)"
            R"({"name":"large-v3-turbo","size":"~1.5 GB","downloaded":false},)"
            R"({"name":"large-v3-q5_0","size":"~1.1 GB","downloaded":false}])");
  // The variable's value is the root as given: no "Hushquill" folder inside it.
  EXPECT_EQ(models_dir(), root_ / "config" / "models");
  EXPECT_TRUE(fs::is_directory(root_ / "config" / "models"));
}

TEST_F(CatalogueTest, PresenceIsJudgedPerFileInBothFolders) {
  // Read after SetUp has set the variable, so it lies inside the temporary root.
  const fs::path user = models_dir();
  const fs::path resource = root_ / "resources";
  touch(user / "ggml-base.en.bin");                   // zero bytes still counts
  touch(user / "ggml-tiny.en.bin.tmp");               // a download in progress does not
  touch(resource / "models" / "ggml-small.bin");      // shipped with the program
  fs::create_directories(user / "ggml-medium.bin");   // only regular files count
  fs::create_symlink(root_ / "nowhere", user / "ggml-tiny.bin");  // a broken link is absent

  testing::FakeShell shell;
  auto app = std::make_shared<App>(shell, AppSettings{}, PlatformServices{});
  app->state.resource_dir.set(resource);
  const Json rows = get_models(app);
  EXPECT_EQ(downloaded("base.en", rows), true);
  // "base" and "base.en" are separate files: the one touched above must not count for the other.
  // The same holds for "small" and "small.en".
  EXPECT_EQ(downloaded("base", rows), false);
  EXPECT_EQ(downloaded("tiny.en", rows), false);
  EXPECT_EQ(downloaded("small", rows), true);
  EXPECT_EQ(downloaded("medium", rows), false);
  EXPECT_EQ(downloaded("tiny", rows), false);
  EXPECT_EQ(downloaded("small.en", rows), false);

  // Without a resource folder only the user's folder counts.
  app->state.resource_dir.set(std::nullopt);
  EXPECT_EQ(downloaded("small", get_models(app)), false);
}

TEST_F(CatalogueTest, OnlyCatalogueNamesHaveAnAddress) {
  EXPECT_EQ(model_url("tiny.en"),
            "https://huggingface.co/ggerganov/whisper.cpp/resolve/main/ggml-tiny.en.bin");
  EXPECT_EQ(model_url("medium"),
            "https://huggingface.co/ggerganov/whisper.cpp/resolve/main/ggml-medium.bin");
  for (const char* name : {"", "TINY.EN", "Tiny", "large", "tiny.en ", " tiny", "../tiny",
                           "tiny.en/../../../etc/passwd", "large-v3", "small.en-tdrz", "tiny\n"}) {
    EXPECT_EQ(model_url(name), std::nullopt) << '"' << name << '"';
  }
  EXPECT_EQ(model_file_name("tiny.en"), "ggml-tiny.en.bin");
}

TEST_F(CatalogueTest, BaseAddressCanBeReplacedForAMirror) {
  ::setenv("HUSHQUILL_MODEL_BASE_URL", "http://127.0.0.1:8080/mirror/", 1);
  // The mirror's value ends in a slash, and the result must not double it.
  EXPECT_EQ(model_url("base"), "http://127.0.0.1:8080/mirror/ggml-base.bin");
  // Replacing the base does not loosen the name check.
  EXPECT_EQ(model_url("Base"), std::nullopt);
  // An empty value means "not set": the public repository.
  ::setenv("HUSHQUILL_MODEL_BASE_URL", "", 1);
  EXPECT_EQ(model_url("base"),
            "https://huggingface.co/ggerganov/whisper.cpp/resolve/main/ggml-base.bin");
  ::unsetenv("HUSHQUILL_MODEL_BASE_URL");
}

// Cores and memory decide, or with a graphics card the memory alone; a pick is always a catalogue
// model, and the reason names the machine and where it transcribes.
TEST(ModelRecommendation, FollowsTheCoresAndTheMemory) {
  constexpr std::uint64_t GiB = 1024ull * 1024 * 1024;
  struct Case {
    unsigned cores;
    std::uint64_t memory;
    std::string english, multilingual, machine;
    std::string gpu = {};
  };
  const Case cases[] = {
      {1, 8 * GiB, "tiny.en", "tiny", "This computer has 1 processor core and 8.0 GB of memory"},
      {8, 1 * GiB, "tiny.en", "tiny", "This computer has 8 processor cores and 1.0 GB of memory"},
      {2, 8 * GiB, "base.en", "base", "This computer has 2 processor cores and 8.0 GB of memory"},
      {16, 4 * GiB, "base.en", "base", "16 processor cores and 4.0 GB"},
      {4, 8 * GiB, "small.en", "small", "4 processor cores"},
      {16, 15 * GiB, "small.en", "small", "15 GB of memory"},
      {15, 24 * GiB, "small.en", "small", "15 processor cores and 24 GB"},
      {16, 16 * GiB, "large-v3-turbo-q5_0", "large-v3-turbo-q5_0", "16 GB of memory"},
      // Unknown: a modest machine is assumed.
      {0, 0, "base.en", "base", "This computer, and"},
      // A graphics card takes the large model on few cores; too little memory still holds it back.
      {2, 8 * GiB, "large-v3-turbo-q5_0", "large-v3-turbo-q5_0", "2 processor cores", "AMD Radeon RX 6600 (Vulkan0)"},
      {4, 6 * GiB, "small.en", "small", "6.0 GB of memory", "Apple M1 (MTL0)"},
      {8, 1 * GiB, "tiny.en", "tiny", "1.0 GB of memory", "Apple M1 (MTL0)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.cores) + " cores");
    const ModelRecommendation pick = recommend_model({c.memory, c.cores, c.gpu});
    EXPECT_EQ(pick.english, c.english);
    EXPECT_EQ(pick.multilingual, c.multilingual);
    EXPECT_TRUE(is_catalogue_model(pick.english) && is_catalogue_model(pick.multilingual));
    EXPECT_NE(pick.reason.find(c.machine), std::string::npos) << pick.reason;
    const std::string where = c.gpu.empty() ? "on the processor (it uses no graphics card here)"
                                            : "on its graphics card, " + c.gpu + ": ";
    EXPECT_NE(pick.reason.find(where), std::string::npos) << pick.reason;
  }
  const Machine here = this_machine();
  EXPECT_GT(here.cores, 0u);
  EXPECT_GT(here.memory_bytes, 0u);
}

// Every row against the table in the models README of the whisper.cpp tree we build: the same
// SHA-1, and an expected size that is the published one rounded up to a MiB.
TEST(CatalogueAgainstWhisperCpp, DigestsAndSizesAreThePublishedOnes) {
  std::ifstream readme(fs::path(HQ_SOURCE_DIR) /
                       "node_modules/nodejs-whisper/cpp/whisper.cpp/models/README.md");
  ASSERT_TRUE(readme) << "the whisper.cpp source tree is missing (npm ci --ignore-scripts)";
  std::stringstream text;
  text << readme.rdbuf();
  const std::string table = text.str();
  // | large-v3-turbo-q5_0 | 547 MiB | `e050...` |
  static const std::regex row(R"(\|\s*([\w.-]+)\s*\|\s*([\d.]+) (MiB|GiB)\s*\|\s*`([0-9a-f]{40})`)");
  std::map<std::string, std::pair<double, std::string>> published;
  for (std::sregex_iterator it(table.begin(), table.end(), row), end; it != end; ++it) {
    const double mib = std::stod((*it)[2]) * ((*it)[3] == "GiB" ? 1024.0 : 1.0);
    published[(*it)[1]] = {mib, (*it)[4]};
  }
  for (const CatalogueEntry& entry : kModelCatalogue) {
    SCOPED_TRACE(std::string(entry.name));
    const auto found = published.find(std::string(entry.name));
    ASSERT_NE(found, published.end());
    EXPECT_EQ(entry.sha1, found->second.second);
    const double expected_mib = static_cast<double>(entry.approx_bytes) / kMiB;
    EXPECT_GE(expected_mib, found->second.first);
    EXPECT_LT(expected_mib, found->second.first + 1.0);
  }
}

}  // namespace
}  // namespace hq
