// Model downloads against a real HTTP(S) server on loopback that the test starts and stops.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "main/app.h"
#include "main/model_commands.h"
#include "models/catalogue.h"
#include "models/download.h"
#include "models/sha1.h"
#include "test_model.h"
#include "support/fake_shell.h"
#include "support/model_server.h"

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

namespace hq {
namespace {

constexpr std::size_t kChunk = 512 * 1024;

using StatusLine = std::pair<std::string, std::string>;  // state, message

// The transport tests serve a byte pattern, not a model: no content checks.
const TransferOptions kAnyFile{.expected = ExpectedFile{0, "", false}};

class DownloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/hq-download-XXXXXX";
    root_ = ::mkdtemp(pattern);
    ::setenv("HUSHQUILL_CONFIG_DIR", (root_ / "config").c_str(), 1);
    app_ = std::make_shared<App>(shell_, AppSettings{}, PlatformServices{});
  }
  void TearDown() override {
    server_.reset();
    ::unsetenv("HUSHQUILL_CONFIG_DIR");
    ::unsetenv("HUSHQUILL_MODEL_BASE_URL");
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  void start_server(bool tls = false, std::vector<std::string> extra = {}) {
    std::vector<std::string> options = {"--log", (root_ / "requests.log").string()};
    options.insert(options.end(), extra.begin(), extra.end());
    if (tls) {
      fs::create_directories(root_ / "tls");
      options.insert(options.end(), {"--tls-dir", (root_ / "tls").string()});
    }
    server_ = std::make_unique<testing::ModelServer>(options, tls);
  }
  void serve_from(const std::string& route) {
    if (!server_) start_server();
    ::setenv("HUSHQUILL_MODEL_BASE_URL", server_->base(route).c_str(), 1);
  }

  fs::path model_file(const std::string& name) { return models_dir() / model_file_name(name); }
  fs::path temp_file(const std::string& name) {
    return models_dir() / (model_file_name(name) + ".tmp");
  }

  std::vector<unsigned> progress(const std::string& model = "tiny.en") const {
    std::vector<unsigned> out;
    for (const auto& event : shell_.events_named("model-download-progress")) {
      const Json& p = event.payload;
      EXPECT_EQ(p.dump(), Json({{"model", model},
                                {"progress", p["progress"]},
                                {"receivedBytes", p["receivedBytes"]},
                                {"totalBytes", p["totalBytes"]}})
                              .dump());
      const auto received = p["receivedBytes"].get<std::uint64_t>();
      const auto total = p["totalBytes"].get<std::uint64_t>();
      EXPECT_LE(received, total);
      if (total > 0) {
        EXPECT_EQ(p["progress"].get<std::uint64_t>(), received * 100 / total);
      }
      out.push_back(p["progress"].get<unsigned>());
    }
    return out;
  }
  std::vector<StatusLine> statuses() const {
    std::vector<StatusLine> out;
    for (const auto& event : shell_.events_named("app-status"))
      out.emplace_back(event.payload["state"], event.payload["message"]);
    return out;
  }
  std::vector<std::string> requests() const {
    std::ifstream log(root_ / "requests.log");
    std::vector<std::string> lines;
    for (std::string line; std::getline(log, line);) lines.push_back(line);
    return lines;
  }
  // Whether the file holds exactly `size` bytes of the server's pattern.
  static bool holds_pattern(const fs::path& path, std::size_t size) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> data((std::istreambuf_iterator<char>(in)), {});
    if (data.size() != size) return false;
    for (std::size_t i = 0; i < size; ++i)
      if (static_cast<unsigned char>(data[i]) != i % 251) return false;
    return true;
  }

  fs::path root_;
  testing::FakeShell shell_;
  AppHandle app_;
  std::unique_ptr<testing::ModelServer> server_;
};

TEST_F(DownloadTest, DeclaredLengthReportsEachChunkAndPutsTheFileInPlace) {
  const std::size_t size = 3 * kChunk + 12345;
  serve_from("len/" + std::to_string(size));

  const Status result = download_model(app_, "tiny.en", kAnyFile);
  ASSERT_TRUE(result.ok()) << result.error();

  // Four chunks (three full, one short), then the closing 100.
  EXPECT_THAT(progress(), ElementsAre(33, 66, 99, 100, 100));
  EXPECT_THAT(statuses(), ElementsAre(StatusLine{"idle", "Downloading model 'tiny.en'..."},
                                      StatusLine{"idle", "Model 'tiny.en' downloaded."}));
  EXPECT_TRUE(holds_pattern(model_file("tiny.en"), size));
  EXPECT_EQ(fs::status(model_file("tiny.en")).permissions() & fs::perms::mask,
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_FALSE(fs::exists(temp_file("tiny.en")));
  EXPECT_FALSE(app_->state.download_in_progress.get());
  EXPECT_EQ(get_models(app_)[0]["downloaded"], true);
}

TEST_F(DownloadTest, UndeclaredLengthSendsOnlyTheFinal100) {
  const std::size_t size = 2 * kChunk + 7;
  serve_from("nolen/" + std::to_string(size));
  ASSERT_TRUE(download_model(app_, "tiny.en", kAnyFile).ok());
  EXPECT_THAT(progress(), ElementsAre(100));
  EXPECT_TRUE(holds_pattern(model_file("tiny.en"), size));
}

TEST_F(DownloadTest, RedirectIsFollowed) {
  serve_from("redirect/redirect/len/5000");
  ASSERT_TRUE(download_model(app_, "base", kAnyFile).ok());
  EXPECT_TRUE(holds_pattern(model_file("base"), 5000));
  EXPECT_THAT(requests(), ElementsAre("/redirect/redirect/len/5000/ggml-base.bin",
                                      "/redirect/len/5000/ggml-base.bin",
                                      "/len/5000/ggml-base.bin"));
}

struct FailureCase {
  std::string route;
  std::string message_start;
};

void PrintTo(const FailureCase& c, std::ostream* out) { *out << c.route; }

class DownloadFailureTest : public DownloadTest,
                            public ::testing::WithParamInterface<FailureCase> {};

TEST_P(DownloadFailureTest, FailsWithItsMessageAndLeavesNothingBehind) {
  const FailureCase& c = GetParam();
  serve_from(c.route);

  const Status result = download_model(app_, "small.en", kAnyFile);
  ASSERT_FALSE(result.ok());
  EXPECT_THAT(result.error(), StartsWith(c.message_start));
  EXPECT_THAT(statuses(), ElementsAre(StatusLine{"idle", "Downloading model 'small.en'..."},
                                      StatusLine{"error", result.error()}));
  EXPECT_FALSE(fs::exists(model_file("small.en")));
  EXPECT_FALSE(fs::exists(temp_file("small.en")));
  EXPECT_FALSE(app_->state.download_in_progress.get());
  EXPECT_EQ(get_models(app_)[2]["downloaded"], false);
}

INSTANTIATE_TEST_SUITE_P(
    Responses, DownloadFailureTest,
    ::testing::Values(
        FailureCase{"status/404", "Download failed with status: 404 Not Found"},
        FailureCase{"status/503", "Download failed with status: 503 Service Unavailable"},
        FailureCase{"redirect/status/410", "Download failed with status: 410 Gone"},
        FailureCase{"cut/3000000", "Download error: "}),
    [](const auto& info) {
      std::string name = info.param.route;
      for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
      return name;
    });

TEST_F(DownloadTest, BrokenConnectionLeavesNoPartialFileAndTheNextAttemptWorks) {
  serve_from("cut/3000000");
  const Status cut = download_model(app_, "tiny.en", kAnyFile);
  ASSERT_FALSE(cut.ok());
  EXPECT_THAT(cut.error(), StartsWith("Download error: "));
  EXPECT_FALSE(fs::exists(temp_file("tiny.en")));
  EXPECT_FALSE(fs::exists(model_file("tiny.en")));

  // A partial file an older version left behind, readable to all, is the owner's alone once the
  // download writes it again.
  std::ofstream(temp_file("tiny.en")) << "partial";
  fs::permissions(temp_file("tiny.en"), fs::perms::others_read, fs::perm_options::add);
  serve_from("len/1000000");
  const Status retry = download_model(app_, "tiny.en", kAnyFile);
  ASSERT_TRUE(retry.ok()) << retry.error();
  EXPECT_TRUE(holds_pattern(model_file("tiny.en"), 1000000));
  EXPECT_EQ(fs::status(model_file("tiny.en")).permissions() & fs::perms::others_read,
            fs::perms::none);
  EXPECT_FALSE(fs::exists(temp_file("tiny.en")));
}

TEST_F(DownloadTest, NoServerIsARequestFailure) {
  start_server();
  const std::string base = server_->base("len/10");
  server_->stop();  // the port is now closed
  ::setenv("HUSHQUILL_MODEL_BASE_URL", base.c_str(), 1);
  const Status result = download_model(app_, "tiny.en", kAnyFile);
  ASSERT_FALSE(result.ok());
  EXPECT_THAT(result.error(), StartsWith("Download request failed: "));
  EXPECT_FALSE(fs::exists(temp_file("tiny.en")));
  EXPECT_FALSE(app_->state.download_in_progress.get());
}

TEST_F(DownloadTest, SelfSignedCertificateIsRefused) {
  start_server(/*tls=*/true);
  serve_from("len/1000");
  const Status result = download_model(app_, "tiny.en", kAnyFile);
  ASSERT_FALSE(result.ok());
  EXPECT_THAT(result.error(), StartsWith("Download request failed: "));
  EXPECT_THAT(result.error(), HasSubstr("certificate"));
  EXPECT_FALSE(fs::exists(temp_file("tiny.en")));
  EXPECT_TRUE(requests().empty());
}

TEST_F(DownloadTest, SecondDownloadIsRefusedWhileTheFirstRuns) {
  // 32 pieces of 64 KiB, 60 ms apart: about two seconds.
  serve_from("slow/" + std::to_string(4 * kChunk) + "/60");
  auto first =
      std::async(std::launch::async, [&] { return download_model(app_, "tiny.en", kAnyFile); });
  ASSERT_TRUE(shell_.wait_for([](const auto& events) {
    for (const auto& e : events)
      if (e.name == "model-download-progress") return true;
    return false;
  }));
  const std::size_t statuses_before = statuses().size();

  const Status second = download_model(app_, "base", kAnyFile);
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error(), "Another model download is already in progress.");
  EXPECT_EQ(statuses().size(), statuses_before);  // the refusal reports nothing
  // The catalogue still answers and the unfinished model is not present.
  EXPECT_EQ(get_models(app_)[0]["downloaded"], false);
  EXPECT_TRUE(fs::exists(temp_file("tiny.en")));

  const Status done = first.get();
  ASSERT_TRUE(done.ok()) << done.error();
  EXPECT_THAT(progress(), ElementsAre(25, 50, 75, 100, 100));
  EXPECT_FALSE(app_->state.download_in_progress.get());
  EXPECT_EQ(get_models(app_)[0]["downloaded"], true);
  EXPECT_FALSE(fs::exists(model_file("base")));
}

TEST_F(DownloadTest, NamesOutsideTheCatalogueFetchNothing) {
  serve_from("len/10");
  for (const std::string name : {"large", "TINY.EN", "../../escape", "tiny.en/../../escape"}) {
    shell_.clear_events();
    const Status result = download_model(app_, name, kAnyFile);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), "Unknown model: " + name);
    EXPECT_THAT(statuses(), ElementsAre(StatusLine{"idle", "Downloading model '" + name + "'..."},
                                        StatusLine{"error", "Unknown model: " + name}));
    EXPECT_FALSE(app_->state.download_in_progress.get());
  }
  EXPECT_TRUE(requests().empty());
  EXPECT_FALSE(fs::exists(root_ / "escape"));
  EXPECT_FALSE(fs::exists(root_ / "config" / "escape"));
  EXPECT_FALSE(fs::exists(root_ / "config" / "escape.bin"));
}

TEST_F(DownloadTest, PresentFileIsNotFetchedAgain) {
  serve_from("len/10");
  fs::create_directories(models_dir());
  std::ofstream(model_file("base.en")) << "mine";

  ASSERT_TRUE(download_model(app_, "base.en", kAnyFile).ok());
  EXPECT_TRUE(progress("base.en").empty());
  EXPECT_TRUE(requests().empty());
  EXPECT_THAT(statuses(), ElementsAre(StatusLine{"idle", "Downloading model 'base.en'..."},
                                      StatusLine{"idle", "Model 'base.en' downloaded."}));
  std::ifstream in(model_file("base.en"));
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "mine");
}

TEST_F(DownloadTest, TemporaryFileThatCannotBeCreatedIsReported) {
  serve_from("len/10");
  fs::create_directories(temp_file("tiny.en"));  // a folder where the file must go
  const Status result = download_model(app_, "tiny.en", kAnyFile);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "Failed to create file: Is a directory");
  EXPECT_FALSE(fs::exists(model_file("tiny.en")));
}

TEST_F(DownloadTest, FileSizeLimitFailsTheDownloadInsteadOfKillingTheProgram) {
  serve_from("len/" + std::to_string(3 * kChunk));
  // The third chunk's write passes the limit: the kernel sends SIGXFSZ, which the download
  // ignores so that the write fails with EFBIG instead.
  rlimit saved{};
  ::getrlimit(RLIMIT_FSIZE, &saved);
  rlimit limited = saved;
  limited.rlim_cur = 2 * kChunk;
  ::setrlimit(RLIMIT_FSIZE, &limited);
  const Status result = download_model(app_, "tiny.en", kAnyFile);
  ::setrlimit(RLIMIT_FSIZE, &saved);

  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "Write error: File too large");
  EXPECT_THAT(statuses().back(), (StatusLine{"error", "Write error: File too large"}));
  EXPECT_FALSE(fs::exists(temp_file("tiny.en")));
  EXPECT_FALSE(fs::exists(model_file("tiny.en")));
  EXPECT_FALSE(app_->state.download_in_progress.get());
}

TEST_F(DownloadTest, StalledServerIsGivenUp) {
  serve_from("stall/100000");
  const CancelToken never;
  const Status result =
      fetch_model(models_dir(), "tiny.en", nullptr, never,
                  {.stall_timeout = std::chrono::seconds(1), .expected = kAnyFile.expected});
  ASSERT_FALSE(result.ok());
  EXPECT_THAT(result.error(), StartsWith("Download error: "));
  EXPECT_FALSE(fs::exists(temp_file("tiny.en")));
  EXPECT_FALSE(fs::exists(model_file("tiny.en")));
}

// Anything that is not the expected model is refused before it gets the model's name: the
// announced and actual size, the magic number, the digest and the header are all checked.
class DownloadCheckTest : public DownloadTest {
 public:
  void SetUp() override {
    DownloadTest::SetUp();
    served_ = root_ / "served.bin";
    const Status made = test_model::write_model(
        {test_model::Weights::rigged, "Downloaded.", true, std::nullopt, 1}, served_);
    ASSERT_TRUE(made.ok()) << made.error();
    auto digest = sha1_of_file(served_);
    ASSERT_TRUE(digest.ok());
    model_ = {fs::file_size(served_), digest.value(), true};
    start_server(false, {"--model", served_.string()});
  }
  // Serves a damaged copy of the model under the same address.
  void damage_served_model() {
    std::fstream file(served_, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(20);
    const int32_t layers = 1000;
    file.write(reinterpret_cast<const char*>(&layers), sizeof layers);
  }

  fs::path served_;
  ExpectedFile model_;
};

TEST_F(DownloadCheckTest, TheExpectedModelIsInstalledWithOrWithoutALength) {
  for (const std::string how : {"len", "nolen"}) {
    SCOPED_TRACE(how);
    fs::remove(model_file("tiny.en"));
    serve_from("model/" + how);
    const Status result = download_model(app_, "tiny.en", {.expected = model_});
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(sha1_of_file(model_file("tiny.en")).value(), model_.sha1);
    EXPECT_FALSE(fs::exists(temp_file("tiny.en")));
  }
}

struct CheckCase {
  const char* name;
  std::string route;
  std::string message_part;
  std::function<void(DownloadCheckTest&, ExpectedFile&)> arrange = nullptr;
};

void PrintTo(const CheckCase& c, std::ostream* out) { *out << c.name; }

class DownloadCheckFailure : public DownloadCheckTest,
                             public ::testing::WithParamInterface<CheckCase> {};

TEST_P(DownloadCheckFailure, NothingIsInstalledNoTemporaryFileStaysAndTheGuardIsFree) {
  const CheckCase& c = GetParam();
  ExpectedFile expected = model_;
  if (c.arrange) c.arrange(*this, expected);
  serve_from(c.route);
  const Status result = download_model(app_, "tiny.en",
                                       {.stall_timeout = std::chrono::seconds(2),
                                        .min_bytes_per_sec = 1024,
                                        .expected = expected});
  ASSERT_FALSE(result.ok());
  EXPECT_THAT(result.error(), HasSubstr(c.message_part));
  EXPECT_THAT(statuses().back(), (StatusLine{"error", result.error()}));
  EXPECT_FALSE(fs::exists(model_file("tiny.en")));
  EXPECT_FALSE(fs::exists(temp_file("tiny.en")));
  EXPECT_FALSE(app_->state.download_in_progress.get());
  EXPECT_EQ(get_models(app_)[0]["downloaded"], false);
}

INSTANTIATE_TEST_SUITE_P(
    ServerModes, DownloadCheckFailure,
    ::testing::Values(
        CheckCase{"html_page_with_status_200", "html",
                  "Downloaded file rejected: the server announced 54 bytes, but model 'tiny.en' "
                  "has about "},
        CheckCase{"zeros_of_the_right_size", "zeros/4000000",
                  "Downloaded file rejected: it is not a whisper model file",
                  [](DownloadCheckTest&, ExpectedFile& e) { e.approx_bytes = 4000000; }},
        CheckCase{"300_MB_without_a_length", "nolen/300000000",
                  "Downloaded file rejected: it is not a whisper model file"},
        CheckCase{"truncated_without_a_length", "model/half", "Downloaded file rejected: "},
        CheckCase{"another_digest", "model/len", "(its checksum differs)",
                  [](DownloadCheckTest&, ExpectedFile& e) { e.sha1 = std::string(40, '0'); }},
        CheckCase{"header_out_of_range", "model/len",
                  "Downloaded file rejected: it is not a valid whisper model: layer count out of "
                  "range",
                  [](DownloadCheckTest& t, ExpectedFile& e) {
                    t.damage_served_model();
                    e.sha1 = sha1_of_file(t.served_).value();
                  }},
        CheckCase{"trickle_below_the_minimum_rate", "trickle/100000/20", "Download error: ",
                  [](DownloadCheckTest&, ExpectedFile& e) { e.approx_bytes = 0; }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DownloadTest, CancelStopsTheDownloadAndRemovesItsTemporaryFile) {
  // 64 KiB every 100 ms: about 13 s for the whole file.
  serve_from("slow/" + std::to_string(8 * 1024 * 1024) + "/100");
  auto running =
      std::async(std::launch::async, [&] { return download_model(app_, "tiny.en", kAnyFile); });
  ASSERT_TRUE(shell_.wait_for([](const auto& events) {
    for (const auto& e : events)
      if (e.name == "model-download-progress") return true;
    return false;
  }));
  cancel_download(*app_);
  const Status result = running.get();
  // It stopped where it was: the file was never fetched to its end.
  int last_progress = -1;
  for (const auto& e : shell_.events())
    if (e.name == "model-download-progress") last_progress = e.payload["progress"].get<int>();
  EXPECT_LT(last_progress, 100);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "Download cancelled.");
  EXPECT_FALSE(fs::exists(temp_file("tiny.en")));
  EXPECT_FALSE(fs::exists(model_file("tiny.en")));
  EXPECT_FALSE(app_->state.download_in_progress.get());

  // A cancel with nothing running changes nothing for the next download.
  cancel_download(*app_);
  serve_from("len/1000");
  EXPECT_TRUE(download_model(app_, "tiny.en", kAnyFile).ok());
}

}  // namespace
}  // namespace hq
