// The settings record: reading rules, the file's exact form, and the start-up fallback.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <iterator>

#include "store/paths.h"
#include "store/settings.h"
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
    "  \"restoreClipboard\": false,\n"
    "  \"maxRecordingSecs\": 120,\n"
    "  \"autoStopSilenceSecs\": 0.0,\n"
    "  \"vocabulary\": [],\n"
    "  \"replacements\": [],\n"
    "  \"hotkeyMode\": \"toggle\",\n"
    "  \"inputDevice\": null,\n"
    "  \"soundCues\": true\n"
    "}";

struct ReadCase {
  const char* name;
  std::string text;
  std::string error;  // empty: accepted
};

}  // namespace

TEST(Settings, ReadingRules) {
  const std::string base =
      R"("model": "base", "language": "auto", "hotkey": "F9", "showNotification": false)";
  const std::vector<ReadCase> cases = {
      {"complete", "{" + base + R"(, "outputMode": "clipboardOnly", "restoreClipboard": true})",
       ""},
      {"restoreClipboard may be absent", "{" + base + R"(, "outputMode": "autoPaste"})", ""},
      {"extra key ignored", "{" + base + R"(, "outputMode": "autoPaste", "theme": "dark"})", ""},
      {"missing model",
       R"({"language": "en", "hotkey": "F9", "showNotification": true, "outputMode": "autoPaste"})",
       "missing field `model`"},
      {"missing outputMode", "{" + base + "}", "missing field `outputMode`"},
      {"duplicate key", "{" + base + R"(, "outputMode": "autoPaste", "model": "tiny"})",
       "duplicate field `model`"},
      {"bad outputMode", "{" + base + R"(, "outputMode": "paste"})",
       "unknown variant `paste`, expected `autoPaste` or `clipboardOnly`"},
      {"outputMode is case-sensitive", "{" + base + R"(, "outputMode": "AutoPaste"})",
       "unknown variant `AutoPaste`, expected `autoPaste` or `clipboardOnly`"},
      {"wrong type",
       R"({"model": "base", "language": "en", "hotkey": "F9", "showNotification": "yes", "outputMode": "autoPaste"})",
       "invalid type: string \"yes\", expected a boolean"},
      {"not an object", "[]", "invalid type: sequence, expected struct AppSettings"},
      // The dictionary and long-dictation keys: optional, checked when present.
      {"dictionary keys", "{" + base + R"(, "outputMode": "autoPaste", "maxRecordingSecs": 900, "autoStopSilenceSecs": 1.5, "vocabulary": ["Hushquill", "Siobhán"], "replacements": [{"from": "new line", "to": "\n"}]})", ""},
      {"limit too low", "{" + base + R"(, "outputMode": "autoPaste", "maxRecordingSecs": 9})",
       "invalid value: integer `9`, expected `maxRecordingSecs` from 10 to 900"},
      {"limit too high", "{" + base + R"(, "outputMode": "autoPaste", "maxRecordingSecs": 901})",
       "invalid value: integer `901`, expected `maxRecordingSecs` from 10 to 900"},
      {"limit not whole", "{" + base + R"(, "outputMode": "autoPaste", "maxRecordingSecs": 60.5})",
       "invalid type: floating point `60.5`, expected an integer"},
      {"silence between off and one second", "{" + base + R"(, "outputMode": "autoPaste", "autoStopSilenceSecs": 0.5})",
       "invalid value: floating point `0.5`, expected `autoStopSilenceSecs` of 0 (off) or from 1 to 30"},
      {"silence too long", "{" + base + R"(, "outputMode": "autoPaste", "autoStopSilenceSecs": 31})",
       "invalid value: integer `31`, expected `autoStopSilenceSecs` of 0 (off) or from 1 to 30"},
      {"vocabulary entry not text", "{" + base + R"(, "outputMode": "autoPaste", "vocabulary": ["a", 3]})",
       "invalid type: integer `3`, expected a string"},
      {"vocabulary not a list", "{" + base + R"(, "outputMode": "autoPaste", "vocabulary": "a, b"})",
       "invalid type: string \"a, b\", expected a sequence"},
      {"rule without to", "{" + base + R"(, "outputMode": "autoPaste", "replacements": [{"from": "a"}]})",
       "missing field `to`"},
      {"rule not an object", "{" + base + R"(, "outputMode": "autoPaste", "replacements": ["a"]})",
       "invalid type: string \"a\", expected struct Replacement"},
      // Unreasonable lengths are refused before any work, and never echoed back.
      {"680 000-character hotkey",
       R"({"model": "base", "language": "en", "hotkey": ")" + std::string(680000, 'A') +
           R"(", "showNotification": true, "outputMode": "autoPaste"})",
       "hotkey is too long: 680000 bytes, at most 256"},
      {"long model name",
       R"({"model": ")" + std::string(129, 'm') +
           R"(", "language": "en", "hotkey": "F9", "showNotification": true, "outputMode": "autoPaste"})",
       "model is too long: 129 bytes, at most 128"},
      {"long language",
       "{" + std::string(R"("model": "base", "language": ")") + std::string(33, 'l') +
           R"(", "hotkey": "F9", "showNotification": true, "outputMode": "autoPaste"})",
       "language is too long: 33 bytes, at most 32"},
      {"long outputMode", "{" + base + R"(, "outputMode": ")" + std::string(100000, 'x') + R"("})",
       "outputMode is too long: 100000 bytes, at most 64"},
      {"long wrong-typed value",
       R"({"model": "base", "language": "en", "hotkey": "F9", "showNotification": ")" +
           std::string(5000, 'y') + R"(", "outputMode": "autoPaste"})",
       "invalid type: string of 5000 bytes, expected a boolean"},
      {"transcribeWhileSpeaking must be a boolean",
       "{" + base + R"(, "outputMode": "autoPaste", "transcribeWhileSpeaking": 1})",
       "invalid type: integer `1`, expected a boolean"},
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
  EXPECT_EQ(partial.value().max_recording_secs, 120u);
  EXPECT_EQ(partial.value().auto_stop_silence_secs, 0.0);
  EXPECT_TRUE(partial.value().vocabulary.empty());
  EXPECT_TRUE(partial.value().replacements.empty());

  // Transcribing while speaking is on unless the file says otherwise, and only "off" is written.
  EXPECT_TRUE(partial.value().transcribe_while_speaking);
  auto off = hq::settings_from_text(
      "{" + base + R"(, "outputMode": "autoPaste", "transcribeWhileSpeaking": false})");
  ASSERT_TRUE(off.ok()) << off.error();
  EXPECT_FALSE(off.value().transcribe_while_speaking);
  EXPECT_NE(hq::settings_file_text(off.value()).find("\"transcribeWhileSpeaking\": false"),
            std::string::npos);
  EXPECT_EQ(hq::settings_file_text(partial.value()).find("transcribeWhileSpeaking"),
            std::string::npos);

  // Joining consecutive dictations likewise: on unless switched off, and only "off" is written.
  EXPECT_TRUE(partial.value().join_dictations);
  EXPECT_EQ(hq::settings_file_text(partial.value()).find("joinDictations"), std::string::npos);
  auto apart =
      hq::settings_from_text("{" + base + R"(, "outputMode": "autoPaste", "joinDictations": false})");
  ASSERT_TRUE(apart.ok()) << apart.error();
  EXPECT_FALSE(apart.value().join_dictations);
  EXPECT_NE(hq::settings_file_text(apart.value()).find("\"joinDictations\": false"),
            std::string::npos);
  auto wrong =
      hq::settings_from_text("{" + base + R"(, "outputMode": "autoPaste", "joinDictations": "no"})");
  ASSERT_FALSE(wrong.ok());
  EXPECT_EQ(wrong.error(), "invalid type: string \"no\", expected a boolean");
}

TEST(Settings, FileFormHasOneLinePerKeyWithoutFinalLineFeed) {
  EXPECT_EQ(hq::settings_file_text(AppSettings{}), kDefaultFile);
  AppSettings s;
  s.language = "de";
  s.hotkey = "Ctrl+\"Ä\"";
  s.max_recording_secs = 600;
  s.auto_stop_silence_secs = 2.5;
  s.vocabulary = {"Hushquill", "Dr. Ó Súilleabháin"};
  s.replacements = {{"new paragraph", "\n\n"}, {"smiley", "🙂"}};
  const std::string text = hq::settings_file_text(s);
  EXPECT_NE(text.find(R"("hotkey": "Ctrl+\"Ä\"")"),
            std::string::npos);  // UTF-8 kept, quotes escaped
  auto back = hq::settings_from_text(text);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back.value(), s);
}

std::string read_all(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(Settings, StartUpFallsBackToDefaultsAndLogsWhy) {
  hq::testing::TempConfigRoot root;
  const auto file = root.path() / "settings.json";
  EXPECT_EQ(hq::load_settings_or_defaults(), AppSettings{});
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_FALSE(std::filesystem::exists(root.path() / "app.log")) << "no file is no problem";

  for (const std::string bad : {"not json", "{\"model\": \"base\"}", "\xff\xfe"}) {
    std::ofstream(file, std::ios::binary) << bad;
    EXPECT_EQ(hq::load_settings_or_defaults(), AppSettings{});
    EXPECT_EQ(read_all(file), bad) << "start-up never writes the file";
  }
  EXPECT_NE(read_all(root.path() / "app.log")
                .find("Could not read settings.json, using the defaults: missing field `language`"),
            std::string::npos);
  // A file of megabytes is not settings: it is not even parsed.
  std::ofstream(file, std::ios::binary) << "{\"hotkey\": \"" << std::string(3400000, 'K') << "\"}";
  EXPECT_EQ(hq::load_settings_or_defaults(), AppSettings{});
  EXPECT_NE(read_all(root.path() / "app.log").find("using the defaults: larger than 1048576 bytes"),
            std::string::npos);
  std::ofstream(file, std::ios::binary)
      << R"({"model": "base", "language": "fr", "hotkey": "F9", "showNotification": false, "outputMode": "clipboardOnly"})";
  const AppSettings loaded = hq::load_settings_or_defaults();
  EXPECT_EQ(loaded.model, "base");
  EXPECT_EQ(loaded.language, "fr");
  EXPECT_FALSE(loaded.restore_clipboard);
}

// A folder (or a FIFO) where the file should be is unreadable like any other bad file.
TEST(Settings, FolderOrPipeInPlaceOfTheFileGivesTheDefaults) {
  hq::testing::TempConfigRoot root;
  const auto file = root.path() / "settings.json";
  std::filesystem::create_directory(file);
  EXPECT_EQ(hq::load_settings_or_defaults(), AppSettings{});
  EXPECT_NE(read_all(root.path() / "app.log")
                .find("Could not read settings.json, using the defaults: Is a directory"),
            std::string::npos);
  std::filesystem::remove(file);
  ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
  EXPECT_EQ(hq::load_settings_or_defaults(), AppSettings{});
}

TEST(Settings, DictationControlKeysAreOptionalAndChecked) {
  const std::string base =
      R"({"model": "base", "language": "en", "hotkey": "F9", "showNotification": true, "outputMode": "autoPaste")";
  const std::vector<ReadCase> cases = {
      {"hold", base + R"(, "hotkeyMode": "hold"})", ""},
      {"hybrid", base + R"(, "hotkeyMode": "hybrid"})", ""},
      {"unknown mode", base + R"(, "hotkeyMode": "Hold"})",
       "unknown variant `Hold`, expected one of `toggle`, `hold`, `hybrid`"},
      {"mode of the wrong type", base + R"(, "hotkeyMode": true})",
       "invalid type: boolean `true`, expected a string"},
      {"a device", base + R"(, "inputDevice": "alsa_input.usb-mic"})", ""},
      {"the default device", base + R"(, "inputDevice": null})", ""},
      {"device of the wrong type", base + R"(, "inputDevice": 3})",
       "invalid type: integer `3`, expected a string or null"},
      {"cues off", base + R"(, "soundCues": false})", ""},
      {"cues of the wrong type", base + R"(, "soundCues": "no"})",
       "invalid type: string \"no\", expected a boolean"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = hq::settings_from_text(c.text);
    if (c.error.empty()) {
      ASSERT_TRUE(result.ok()) << result.error();
      auto back = hq::settings_from_text(hq::settings_file_text(result.value()));
      ASSERT_TRUE(back.ok());
      EXPECT_EQ(back.value(), result.value());
    } else {
      ASSERT_FALSE(result.ok());
      EXPECT_EQ(result.error(), c.error);
    }
  }
  auto absent = hq::settings_from_text(base + "}");
  ASSERT_TRUE(absent.ok());
  EXPECT_EQ(absent.value().hotkey_mode, hq::HotkeyMode::Toggle);
  EXPECT_EQ(absent.value().input_device, std::nullopt);
  EXPECT_TRUE(absent.value().sound_cues);
  EXPECT_EQ(hq::settings_from_text(base + R"(, "hotkeyMode": "hybrid"})").value().hotkey_mode,
            hq::HotkeyMode::Hybrid);
}
