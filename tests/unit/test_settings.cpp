// The settings record: reading rules, the file's exact form, and the start-up fallback.
#include <gtest/gtest.h>

#include <fstream>

#include "main/paths.h"
#include "main/settings.h"
#include "support/temp_dir.h"

using hq::AppSettings;
using hq::OutputMode;

namespace {

const std::string kDefaultFile =
    "{\n"
    "  \"model\": \"tiny.en\",\n"
    "  \"language\": \"en\",\n"
    "  \"hotkey\": \"CommandOrControl+Shift+Space\",\n"
    "  \"showNotification\": true,\n"
    "  \"outputMode\": \"autoPaste\",\n"
    "  \"restoreClipboard\": false\n"
    "}";

struct ReadCase {
  const char* name;
  std::string text;
  std::string error;  // empty: accepted
};

}  // namespace

TEST(Settings, ReadingRules) {
  const std::string base = R"("model": "base", "language": "auto", "hotkey": "F9", "showNotification": false)";
  const std::vector<ReadCase> cases = {
      {"complete", "{" + base + R"(, "outputMode": "clipboardOnly", "restoreClipboard": true})", ""},
      {"restoreClipboard may be absent", "{" + base + R"(, "outputMode": "autoPaste"})", ""},
      {"extra key ignored", "{" + base + R"(, "outputMode": "autoPaste", "theme": "dark"})", ""},
      {"missing model", R"({"language": "en", "hotkey": "F9", "showNotification": true, "outputMode": "autoPaste"})",
       "missing field `model`"},
      {"missing outputMode", "{" + base + "}", "missing field `outputMode`"},
      {"duplicate key", "{" + base + R"(, "outputMode": "autoPaste", "model": "tiny"})", "duplicate field `model`"},
      {"bad outputMode", "{" + base + R"(, "outputMode": "paste"})",
       "unknown variant `paste`, expected `autoPaste` or `clipboardOnly`"},
      {"outputMode is case-sensitive", "{" + base + R"(, "outputMode": "AutoPaste"})",
       "unknown variant `AutoPaste`, expected `autoPaste` or `clipboardOnly`"},
      {"wrong type", R"({"model": "base", "language": "en", "hotkey": "F9", "showNotification": "yes", "outputMode": "autoPaste"})",
       "invalid type: string \"yes\", expected a boolean"},
      {"not an object", "[]", "invalid type: sequence, expected struct AppSettings"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = hq::settings_from_text(c.text);
    if (c.error.empty()) {
      EXPECT_TRUE(result.ok()) << result.error();
    } else {
      ASSERT_FALSE(result.ok());
      EXPECT_EQ(result.error(), c.error);
    }
  }
  auto partial = hq::settings_from_text("{" + base + R"(, "outputMode": "clipboardOnly"})");
  ASSERT_TRUE(partial.ok());
  EXPECT_EQ(partial.value().model, "base");
  EXPECT_EQ(partial.value().output_mode, OutputMode::ClipboardOnly);
  EXPECT_FALSE(partial.value().restore_clipboard);
  EXPECT_NE(hq::settings_file_text(partial.value()).find("\"restoreClipboard\": false"), std::string::npos);
}

TEST(Settings, FileFormIsEightLinesWithoutFinalLineFeed) {
  EXPECT_EQ(hq::settings_file_text(AppSettings{}), kDefaultFile);
  AppSettings s;
  s.language = "de";
  s.hotkey = "Ctrl+\"Ä\"";
  const std::string text = hq::settings_file_text(s);
  EXPECT_NE(text.find(R"("hotkey": "Ctrl+\"Ä\"")"), std::string::npos);  // UTF-8 kept, quotes escaped
  auto back = hq::settings_from_text(text);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back.value(), s);
}

TEST(Settings, StartUpFallsBackToDefaultsSilently) {
  hq::testing::TempConfigRoot root;
  const auto file = root.path() / "settings.json";
  EXPECT_EQ(hq::load_settings_or_defaults(), AppSettings{});
  EXPECT_FALSE(std::filesystem::exists(file));

  for (const std::string bad : {"not json", "{\"model\": \"base\"}", "\xff\xfe"}) {
    std::ofstream(file, std::ios::binary) << bad;
    EXPECT_EQ(hq::load_settings_or_defaults(), AppSettings{});
  }
  std::ofstream(file, std::ios::binary)
      << R"({"model": "base", "language": "fr", "hotkey": "F9", "showNotification": false, "outputMode": "clipboardOnly"})";
  const AppSettings loaded = hq::load_settings_or_defaults();
  EXPECT_EQ(loaded.model, "base");
  EXPECT_EQ(loaded.language, "fr");
  EXPECT_FALSE(loaded.restore_clipboard);
}
