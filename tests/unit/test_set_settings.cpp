// The settings update over a fake shortcut registrar: which steps run, what each failure leaves
// behind (shortcut, file, memory), and that a failed write never damages "settings.json".
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <functional>
#include <sstream>

#include "main/hotkey.h"
#include "main/set_settings.h"
#include "store/paths.h"
#include "support/fake_hotkey_registrar.h"
#include "support/fake_shell.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace hq {
namespace {

using testing::FakeHotkeyRegistrar;
using testing::FakeShell;

using testing::read_file;

AppSettings with(std::function<void(AppSettings&)> change) {
  AppSettings s;
  change(s);
  return s;
}

struct SetSettings;

// What each failing step leaves: the shortcut registered afterwards, the file, the memory.
struct FailureCase {
  const char* name;
  std::function<void(SetSettings&)> arrange;
  AppSettings next;
  std::string error;
  std::string registered_after;
};

void PrintTo(const FailureCase& c, std::ostream* out) {
  *out << c.name;
}

// The program after start-up with the default settings: the default shortcut registered and a
// "settings.json" from an earlier save.
struct SetSettings : ::testing::TestWithParam<FailureCase> {
  SetSettings() {
    PlatformServices services;
    auto fake = std::make_unique<FakeHotkeyRegistrar>();
    registrar = fake.get();
    services.hotkeys = std::move(fake);
    app = std::make_shared<App>(shell, AppSettings{}, std::move(services));
    EXPECT_TRUE(register_hotkey(app, AppSettings{}.hotkey));
    registrar->calls.clear();
    old_file = settings_file_text(AppSettings{});
    std::ofstream(settings_path(), std::ios::binary) << old_file;
  }

  fs::path settings_path() const { return root.path() / "settings.json"; }
  std::string registered() const {
    return registrar->registered ? to_string(*registrar->registered) : "none";
  }
  int saved_statuses() const {
    int n = 0;
    for (const auto& e : shell.events_named("app-status"))
      n += e.payload["state"] == "idle" && e.payload["message"] == "Settings saved.";
    return n;
  }

  testing::TempConfigRoot root;
  FakeShell shell;
  FakeHotkeyRegistrar* registrar = nullptr;
  AppHandle app;
  std::string old_file;
};

// The default model is not downloaded in these tests: a lookup of it would fail, so the
// successes below also show that an unchanged model is not looked up.
TEST_F(SetSettings, SameRecordIsSavedWithoutLookupOrRegistration) {
  fs::remove(settings_path());
  const auto result = set_settings(app, AppSettings{});
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result.value(), AppSettings{});
  EXPECT_TRUE(registrar->calls.empty());
  EXPECT_EQ(read_file(settings_path()), settings_file_text(AppSettings{}));
  EXPECT_EQ(saved_statuses(), 1);
}

TEST_F(SetSettings, OnlyRestoreClipboardChanged) {
  const AppSettings next = with([](AppSettings& s) { s.restore_clipboard = true; });
  ASSERT_TRUE(set_settings(app, next));
  EXPECT_TRUE(registrar->calls.empty());
  EXPECT_EQ(app->state.settings.get(), next);
  EXPECT_NE(read_file(settings_path()).find("\"restoreClipboard\": true"), std::string::npos);
}

TEST_F(SetSettings, RecordWithoutRestoreClipboardIsSavedWithFalse) {
  Json incoming = settings_to_json(AppSettings{});
  incoming["language"] = "de";
  incoming.erase("restoreClipboard");
  const auto parsed = settings_from_json(incoming);
  ASSERT_TRUE(parsed);
  ASSERT_TRUE(set_settings(app, parsed.value()));
  EXPECT_NE(read_file(settings_path()).find("\"restoreClipboard\": false"), std::string::npos);
  EXPECT_EQ(app->state.settings.get().language, "de");
}

TEST_F(SetSettings, NewHotkeyAndAvailableModelTakeEffect) {
  fs::create_directories(root.path() / "models");
  std::ofstream(root.path() / "models" / "ggml-base.bin") << "x";
  const AppSettings next = with([](AppSettings& s) {
    s.model = "base";
    s.hotkey = "Alt+F9";
  });
  ASSERT_TRUE(set_settings(app, next));
  EXPECT_EQ(registered(), "Alt+F9");
  EXPECT_EQ(app->state.settings.get(), next);
  EXPECT_EQ(read_file(settings_path()), settings_file_text(next));
  EXPECT_EQ(saved_statuses(), 1);
  // The windows hear the new record before the status that says it was saved.
  const auto events = shell.events();
  const auto announced = std::find_if(events.begin(), events.end(),
                                      [](const auto& e) { return e.name == "settings-saved"; });
  ASSERT_NE(announced, events.end());
  EXPECT_EQ(announced->payload, settings_to_json(next));
  EXPECT_EQ(shell.events_named("settings-saved").size(), 1u);
  const auto status = std::find_if(events.begin(), events.end(),
                                   [](const auto& e) { return e.name == "app-status"; });
  EXPECT_LT(announced - events.begin(), status - events.begin());
}

TEST_F(SetSettings, ModelShippedWithTheResourcesIsAvailable) {
  testing::TempDir resources;
  fs::create_directories(resources.path() / "models");
  std::ofstream(resources.path() / "models" / "ggml-small.bin") << "x";
  app->state.resource_dir.set(resources.path());
  EXPECT_TRUE(set_settings(app, with([](AppSettings& s) { s.model = "small"; })));
}

TEST_P(SetSettings, FailureLeavesWhatTheEarlierStepsDid) {
  const FailureCase& c = GetParam();
  if (c.arrange) c.arrange(*this);
  const auto result = set_settings(app, c.next);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), c.error);
  EXPECT_EQ(registered(), c.registered_after);
  if (fs::is_regular_file(settings_path())) {
    EXPECT_EQ(read_file(settings_path()), old_file);
  }
  EXPECT_EQ(app->state.settings.get(), AppSettings{});
  EXPECT_EQ(saved_statuses(), 0);
  EXPECT_TRUE(shell.events_named("settings-saved").empty());
}

INSTANTIATE_TEST_SUITE_P(
    FailingSteps, SetSettings,
    ::testing::Values(
        FailureCase{"UnparseableHotkey",
                    {},
                    with([](AppSettings& s) { s.hotkey = "Hyper+Q"; }),
                    "Invalid hotkey: Hyper+Q",
                    "Control+Shift+Space"},
        FailureCase{"ModelNotAvailableWithHotkeyChangedToo",
                    {},
                    with([](AppSettings& s) {
                      s.model = "medium";
                      s.hotkey = "F10";
                    }),
                    "Model 'medium' is not available yet. Download it from Settings > Models.",
                    "Control+Shift+Space"},
        FailureCase{"RegistrationRefused",
                    [](SetSettings& t) { t.registrar->refusal = "HotKey already registered: F10"; },
                    with([](AppSettings& s) { s.hotkey = "F10"; }),
                    "Failed to register hotkey 'F10': HotKey already registered: F10", "none"},
        FailureCase{"ReplacementWithEmptyFrom",
                    {},
                    with([](AppSettings& s) {
                      s.replacements = {{"teh", "the"}, {" ", "x"}};
                      s.hotkey = "F10";
                    }),
                    "Invalid replacement: rule 2 has an empty \"from\".",
                    "Control+Shift+Space"},
        // Text that is not UTF-8 cannot be written as JSON: refused, not thrown.
        FailureCase{"LanguageNotUtf8",
                    {},
                    with([](AppSettings& s) { s.language = "\xff"; }),
                    "Failed to serialize settings: [json.exception.type_error.316] invalid UTF-8 "
                    "byte at index 0: 0xFF",
                    "Control+Shift+Space"},
        // Running as root, permission bits do not stop a write: a folder in the file's place does.
        FailureCase{"SettingsFileIsAFolder",
                    [](SetSettings& t) {
                      fs::remove(t.settings_path());
                      fs::create_directories(t.settings_path() / "inside");
                    },
                    with([](AppSettings& s) { s.hotkey = "F10"; }),
                    "Failed to write settings: Is a directory", "F10"}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return info.param.name; });

// A write that fails half-way (here: the file-size limit, which binds root too) must leave the
// previous "settings.json" whole and no temporary file behind.
TEST_F(SetSettings, WriteFailingMidwayKeepsTheOldFileWhole) {
  const AppSettings next = with([](AppSettings& s) { s.language = "a-long-language-code"; });
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  auto* old_handler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit tight = saved;
  tight.rlim_cur = 64;  // smaller than any settings file
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &tight), 0);
  const auto result = set_settings(app, next);
  setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, old_handler);

  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Failed to write settings: File too large");
  EXPECT_EQ(read_file(settings_path()), old_file);
  for (const auto& entry : fs::directory_iterator(root.path()))
    EXPECT_TRUE(entry.path().filename() == "settings.json" || entry.path().extension() == ".log")
        << entry.path();
  EXPECT_EQ(app->state.settings.get(), AppSettings{});
}

// A file that did not read as settings (the user's hand edit, a damaged disk) is kept aside
// before the save replaces it, and that is logged.
TEST_F(SetSettings, UnreadableFileIsKeptAsideBeforeTheSave) {
  const std::string hand_edited = "{\"model\": \"base\", \"language\": \"de\",}";
  std::ofstream(settings_path(), std::ios::binary) << hand_edited;
  const AppSettings next = with([](AppSettings& s) { s.language = "de"; });
  ASSERT_TRUE(set_settings(app, next));
  EXPECT_EQ(read_file(settings_path()), settings_file_text(next));
  std::vector<fs::path> aside;
  for (const auto& entry : fs::directory_iterator(root.path()))
    if (entry.path().filename().string().rfind("settings.json.unreadable-", 0) == 0)
      aside.push_back(entry.path());
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(read_file(aside[0]), hand_edited);
  EXPECT_NE(read_file(root.path() / "app.log")
                .find("Kept unreadable settings.json aside as " + aside[0].filename().string()),
            std::string::npos);
  EXPECT_EQ(app->state.settings_notice.get(),
            "The settings.json that could not be read wholly is kept as " +
                aside[0].filename().string() + "; the settings shown here are saved.");

  // The file now reads cleanly: the next save replaces it without another copy.
  ASSERT_TRUE(set_settings(app, AppSettings{}));
  int copies = 0;
  for (const auto& entry : fs::directory_iterator(root.path()))
    copies += entry.path().filename().string().rfind("settings.json.unreadable-", 0) == 0;
  EXPECT_EQ(copies, 1);
}

}  // namespace
}  // namespace hq
