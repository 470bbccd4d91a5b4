// The settings record: reading rules, the file's exact form, and the start-up fallback.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <utility>

#include "store/paths.h"
#include "base/input_limits.h"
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

// Each text is accepted, or refused with its case's error.
void expect_read(const std::vector<ReadCase>& cases) {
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
}

// Each accepted text reads back the same from the file form it is saved as.
void expect_read_and_read_back(const std::vector<ReadCase>& cases) {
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
}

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
      {"100 000 vocabulary entries",
       "{" + base + R"(, "outputMode": "autoPaste", "vocabulary": [)" + [] {
         std::string list = "\"w\"";
         for (int i = 1; i < 100000; ++i) list += ",\"w\"";
         return list;
       }() + "]}",
       "vocabulary has too many entries: 100000, at most 1000"},
      {"long vocabulary entry",
       "{" + base + R"(, "outputMode": "autoPaste", "vocabulary": ["a", ")" + std::string(201, 'w') + "\"]}",
       "vocabulary entry 2 is too long: 201 bytes, at most 200"},
      {"501 replacement rules",
       "{" + base + R"(, "outputMode": "autoPaste", "replacements": [)" + [] {
         std::string list = R"({"from": "a", "to": "b"})";
         for (int i = 1; i < 501; ++i) list += R"(, {"from": "a", "to": "b"})";
         return list;
       }() + "]}",
       "replacements has too many entries: 501, at most 500"},
      {"long replacement text",
       "{" + base + R"(, "outputMode": "autoPaste", "replacements": [{"from": "a", "to": ")" +
           std::string(2001, 't') + "\"}]}",
       "\"to\" of replacement 1 is too long: 2001 bytes, at most 2000"},
      {"1 MiB input device",
       "{" + base + R"(, "outputMode": "autoPaste", "inputDevice": ")" + std::string(1 << 20, 'd') + "\"}",
       "inputDevice is too long: 1048576 bytes, at most 512"},
      {"transcribeWhileSpeaking must be a boolean",
       "{" + base + R"(, "outputMode": "autoPaste", "transcribeWhileSpeaking": 1})",
       "invalid type: integer `1`, expected a boolean"},
  };
  ASSERT_NO_FATAL_FAILURE(expect_read(cases));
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

  // The pill's place: absent or null is its first place, written only once there is one.
  EXPECT_FALSE(partial.value().pill_position);
  EXPECT_EQ(hq::settings_file_text(partial.value()).find("pillPosition"), std::string::npos);
  const std::string head = "{" + base + R"(, "outputMode": "autoPaste", "pillPosition": )";
  auto placed = hq::settings_from_text(head + R"({"x": -1200, "y": 24}})");
  ASSERT_TRUE(placed.ok()) << placed.error();
  EXPECT_EQ(placed.value().pill_position, (hq::ScreenPoint{-1200, 24}));
  EXPECT_NE(hq::settings_file_text(placed.value()).find("\"pillPosition\": {\n    \"x\": -1200,\n    \"y\": 24\n  }"),
            std::string::npos);
  EXPECT_FALSE(hq::settings_from_text(head + "null}").value().pill_position);
  for (const auto& [position, error] : std::vector<std::pair<std::string, std::string>>{
           {"[600, 24]", "invalid type: sequence, expected struct ScreenPoint or null"},
           {R"({"x": 600})", "missing field `y`"},
           {R"({"x": 600.5, "y": 24})", "invalid type: floating point `600.5`, expected an integer"},
           {R"({"x": 40000, "y": 24})",
            "invalid value: integer `40000`, expected `pillPosition` coordinates from -32767 to 32767"},
       }) {
    SCOPED_TRACE(position);
    auto refused = hq::settings_from_text(head + position + "}");
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), error);
  }

  // Joining consecutive dictations, the live words and the GPU likewise: on unless switched off,
  // and only "off" is written.
  for (const auto& [key, field] : {std::pair{"joinDictations", &AppSettings::join_dictations},
                                   std::pair{"showLiveWords", &AppSettings::show_live_words},
                                   std::pair{"useGpu", &AppSettings::use_gpu}}) {
    SCOPED_TRACE(key);
    const std::string head = "{" + base + R"(, "outputMode": "autoPaste", ")" + key + "\": ";
    EXPECT_TRUE(partial.value().*field);
    EXPECT_EQ(hq::settings_file_text(partial.value()).find(key), std::string::npos);
    auto apart = hq::settings_from_text(head + "false}");
    ASSERT_TRUE(apart.ok()) << apart.error();
    EXPECT_FALSE(apart.value().*field);
    EXPECT_NE(hq::settings_file_text(apart.value()).find("\"" + std::string(key) + "\": false"),
              std::string::npos);
    auto wrong = hq::settings_from_text(head + "\"no\"}");
    ASSERT_FALSE(wrong.ok());
    EXPECT_EQ(wrong.error(), "invalid type: string \"no\", expected a boolean");
  }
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

// A file that does not read wholly keeps every key that reads; the others take their defaults,
// except an output mode that did not read, which only copies.
struct DamagedFileCase {
  const char* name;
  std::string text;
  std::function<void(AppSettings&)> expected;  // applied to the defaults
  std::vector<std::string> unread;
  std::string problem;  // the start of the first problem
};

const std::string kGoodStart =
    R"({"model": "base", "language": "fr", "hotkey": "F9", "showNotification": false, "outputMode": "clipboardOnly")";

void kept_start(AppSettings& s) {
  s.model = "base";
  s.language = "fr";
  s.hotkey = "F9";
  s.show_notification = false;
  s.output_mode = OutputMode::ClipboardOnly;
}

const std::vector<std::string> kAfterStart = {
    "restoreClipboard", "maxRecordingSecs", "autoStopSilenceSecs", "vocabulary", "replacements",
    "hotkeyMode",       "inputDevice",      "soundCues",           "transcribeWhileSpeaking",
    "joinDictations", "showLiveWords", "pillPosition", "modes", "defaultMode", "modeRules",
    "rewriteEndpoint", "rewriteModel", "rewriteTimeoutSecs", "rewriteStream", "rewriteConfirmedOrigin", "useGpu"};

const std::vector<std::string> kEveryKey = {
    "model",        "language",   "hotkey",          "showNotification",
    "outputMode",   "restoreClipboard", "maxRecordingSecs", "autoStopSilenceSecs",
    "vocabulary",   "replacements",     "hotkeyMode",       "inputDevice",
    "soundCues",    "transcribeWhileSpeaking", "joinDictations", "showLiveWords", "pillPosition",
    "modes",        "defaultMode", "modeRules", "rewriteEndpoint", "rewriteModel", "rewriteTimeoutSecs", "rewriteStream", "rewriteConfirmedOrigin", "useGpu"};

void nothing_kept(AppSettings& s) {
  s.output_mode = OutputMode::ClipboardOnly;
}

TEST(Settings, DamagedFileKeepsWhatStillReads) {
  const std::vector<DamagedFileCase> cases = {
      {"one bad value among good ones", kGoodStart + R"(, "soundCues": "yes", "maxRecordingSecs": 300})",
       [](AppSettings& s) {
         kept_start(s);
         s.max_recording_secs = 300;
       },
       {"soundCues"}, "soundCues: invalid type: string \"yes\", expected a boolean"},
      {"a bad output mode only copies",
       R"({"model": "base", "language": "fr", "hotkey": "F9", "showNotification": false, "outputMode": "typeIt"})",
       [](AppSettings& s) {
         kept_start(s);
       },
       {"outputMode"}, "outputMode: unknown variant `typeIt`"},
      {"required keys missing",
       R"({"model": "base", "vocabulary": ["Hushquill"]})",
       [](AppSettings& s) {
         s.model = "base";
         s.vocabulary = {"Hushquill"};
         s.output_mode = OutputMode::ClipboardOnly;
       },
       {"language", "hotkey", "showNotification", "outputMode"}, "missing field `language`"},
      {"cut short inside the vocabulary", kGoodStart + R"(, "soundCues": false, "vocabulary": ["Hush)",
       [](AppSettings& s) {
         kept_start(s);
         s.sound_cues = false;
       },
       {"restoreClipboard", "maxRecordingSecs", "autoStopSilenceSecs", "vocabulary", "replacements",
        "hotkeyMode", "inputDevice", "transcribeWhileSpeaking", "joinDictations", "showLiveWords", "pillPosition",
        "modes", "defaultMode", "modeRules", "rewriteEndpoint", "rewriteModel", "rewriteTimeoutSecs", "rewriteStream", "rewriteConfirmedOrigin", "useGpu"},
       "parse error at line 1"},
      {"broken UTF-8 after the start", kGoodStart + ", \"hotkeyMode\": \"\xff\"}", kept_start,
       kAfterStart, "parse error"},
      {"text after the record", kGoodStart + "} and more", kept_start, {}, "parse error"},
      {"a key given twice", kGoodStart + R"(, "model": "tiny"})",
       [](AppSettings& s) {
         kept_start(s);
         s.model = "tiny.en";
       },
       {"model"}, "duplicate field `model`"},
      {"a rule's key given twice",
       kGoodStart + R"(, "replacements": [{"from": "a", "to": "b", "from": "c"}], "soundCues": false})",
       [](AppSettings& s) {
         kept_start(s);
         s.sound_cues = false;
       },
       {"replacements"}, "duplicate field `from`"},
      {"too many vocabulary entries",
       kGoodStart + R"(, "vocabulary": [)" + [] {
         std::string list = "\"w\"";
         for (int i = 0; i < 1000; ++i) list += ", \"w\"";
         return list;
       }() + "]}",
       kept_start, {"vocabulary"}, "vocabulary: vocabulary has too many entries: 1001, at most 1000"},
      {"not JSON", "not json", nothing_kept, kEveryKey, "parse error"},
      {"not an object", "[1, 2]", nothing_kept, kEveryKey, "invalid type: sequence"},
      {"empty", "", nothing_kept, kEveryKey, "parse error"},
      {"larger than the reader reads",
       kGoodStart + R"(, "vocabulary": [")" + std::string(1100000, 'v') + "\"]}", kept_start,
       kAfterStart, "larger than 1048576 bytes: only the beginning was read"},
  };
  hq::testing::TempConfigRoot root;
  const auto file = root.path() / "settings.json";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::ofstream(file, std::ios::binary | std::ios::trunc) << c.text;
    AppSettings expected;
    c.expected(expected);
    const hq::LoadedSettings loaded = hq::load_settings();
    EXPECT_EQ(loaded.settings, expected);
    EXPECT_EQ(hq::read_settings_leniently(c.text.substr(0, 1048576)).unread_keys, c.unread);
    EXPECT_TRUE(loaded.notice.starts_with("settings.json could not be read wholly (" + c.problem))
        << loaded.notice;
    EXPECT_LT(loaded.notice.size(), 1000u);
    EXPECT_EQ(read_all(file), c.text) << "start-up never writes the file";
  }
  // The log says it too.
  const std::string log = read_all(root.path() / "app.log");
  EXPECT_NE(log.find("settings.json did not read wholly: soundCues: invalid type: string \"yes\", "
                     "expected a boolean; at their defaults: soundCues\n"),
            std::string::npos);
  EXPECT_NE(log.find("at their defaults: outputMode (outputMode: clipboardOnly)\n"),
            std::string::npos);
}

TEST(Settings, NoticeSaysWhatWasKept) {
  auto notice = [](const std::string& text) {
    return hq::settings_notice(hq::read_settings_leniently(text));
  };
  EXPECT_EQ(notice(kGoodStart + "}"), "");
  EXPECT_EQ(notice(kGoodStart + R"(, "soundCues": 1, "hotkeyMode": 2})"),
            "settings.json could not be read wholly (hotkeyMode: invalid type: integer `2`, "
            "expected a string; soundCues: invalid type: integer `1`, expected a boolean). Back "
            "at their defaults: hotkeyMode, soundCues. Every other setting was read. The file "
            "stays as it is until the settings are saved; it is then set aside under a new name.");
  EXPECT_EQ(notice(R"({"model": "base", "language": "fr", "hotkey": "F9", "showNotification": false})"),
            "settings.json could not be read wholly (missing field `outputMode`). Output: text is "
            "only copied to the clipboard until you choose an output again. Every other setting "
            "was read. The file stays as it is until the settings are saved; it is then set aside "
            "under a new name.");
  EXPECT_EQ(notice("{"),
            "settings.json could not be read wholly (parse error at line 1, column 2: syntax error "
            "while parsing object key - unexpected end of input; expected string literal). No "
            "setting could be read, so all are at their defaults, except that text is only copied "
            "to the clipboard until you choose an output again. The file stays as it is until the "
            "settings are saved; it is then set aside under a new name.");
}

TEST(Settings, NoFileGivesTheDefaultsWithoutANotice) {
  hq::testing::TempConfigRoot root;
  const hq::LoadedSettings loaded = hq::load_settings();
  EXPECT_EQ(loaded.settings, AppSettings{});
  EXPECT_EQ(loaded.notice, "");
  EXPECT_FALSE(std::filesystem::exists(root.path() / "settings.json"));
  EXPECT_FALSE(std::filesystem::exists(root.path() / "app.log")) << "no file is no problem";
}

// A folder (or a FIFO) where the file should be is unreadable like any other bad file.
TEST(Settings, FolderOrPipeInPlaceOfTheFileGivesTheDefaults) {
  hq::testing::TempConfigRoot root;
  const auto file = root.path() / "settings.json";
  AppSettings only_copying;
  only_copying.output_mode = OutputMode::ClipboardOnly;
  std::filesystem::create_directory(file);
  hq::LoadedSettings loaded = hq::load_settings();
  EXPECT_EQ(loaded.settings, only_copying);
  EXPECT_TRUE(loaded.notice.starts_with("settings.json could not be read wholly (Is a directory)"));
  std::filesystem::remove(file);
  ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
  EXPECT_EQ(hq::load_settings().settings, only_copying);
}

// Whatever a command may save reads back from the file: the limits are the reader's, and a
// record whose file would be larger than the reader reads is refused before it is saved.
TEST(Settings, WhatMaySaveReadsBack) {
  AppSettings largest;
  largest.input_device = std::string(hq::kMaxInputDeviceBytes, 'd');
  largest.vocabulary.assign(hq::kMaxVocabularyEntries, std::string(hq::kMaxVocabularyEntryBytes, 'v'));
  largest.replacements.assign(200, {std::string(hq::kMaxReplacementFromBytes, 'f'),
                                    std::string(hq::kMaxReplacementToBytes, 't')});
  ASSERT_TRUE(hq::check_settings(largest).ok());
  const std::string text = hq::settings_file_text(largest);
  EXPECT_LE(text.size(), hq::kMaxSettingsFileBytes);
  const hq::SettingsReading back = hq::read_settings_leniently(text);
  EXPECT_EQ(back.problems, std::vector<std::string>{});
  EXPECT_EQ(back.settings, largest);

  AppSettings too_large = largest;
  too_large.replacements.assign(hq::kMaxReplacementRules, largest.replacements.front());
  const auto refused = hq::check_settings(too_large);
  ASSERT_FALSE(refused.ok());
  EXPECT_TRUE(refused.error().starts_with("Settings are too large to save: "));
  EXPECT_TRUE(refused.error().ends_with(" bytes as a file, at most 1048576."));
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
  ASSERT_NO_FATAL_FAILURE(expect_read_and_read_back(cases));
  auto absent = hq::settings_from_text(base + "}");
  ASSERT_TRUE(absent.ok());
  EXPECT_EQ(absent.value().hotkey_mode, hq::HotkeyMode::Toggle);
  EXPECT_EQ(absent.value().input_device, std::nullopt);
  EXPECT_TRUE(absent.value().sound_cues);
  EXPECT_EQ(hq::settings_from_text(base + R"(, "hotkeyMode": "hybrid"})").value().hotkey_mode,
            hq::HotkeyMode::Hybrid);
}

// Modes, the default mode and the rules that choose a mode: optional, checked when present, and
// written only when set.
TEST(Settings, ModesAreOptionalAndChecked) {
  const std::string base =
      R"({"model": "base", "language": "en", "hotkey": "F9", "showNotification": true, "outputMode": "autoPaste")";
  const std::string full =
      base + R"(, "vocabulary": ["Hushquill"], "modes": [
        {"name": "Terminal", "outputMode": "paste", "language": "de", "vocabulary": ["kubectl"],
         "replacements": [{"from": "dash dash", "to": "--"}], "ending": "newline",
         "rewrite": {"preset": "custom", "prompt": "Shorter."}},
        {"name": "Chat", "outputMode": null, "language": null, "ending": "space", "rewrite": null},
        {"name": "Mail", "rewrite": {"preset": "email"}}],
      "defaultMode": "Chat",
      "modeRules": [{"app": "XTerm", "title": "vim", "mode": "Terminal"}, {"app": "slack", "mode": "Gone"}]})";
  auto read = hq::settings_from_text(full);
  ASSERT_TRUE(read.ok()) << read.error();
  const AppSettings& s = read.value();
  ASSERT_EQ(s.modes.size(), 3u);
  EXPECT_EQ(s.modes[0], (hq::Mode{"Terminal", OutputMode::Paste, "de", {"kubectl"},
                                  {{"dash dash", "--"}}, hq::ModeEnding::Newline,
                                  hq::ModeRewrite{"custom", "Shorter."}}));
  EXPECT_EQ(s.modes[1], (hq::Mode{"Chat", std::nullopt, std::nullopt, {}, {},
                                  hq::ModeEnding::Space, std::nullopt}));
  EXPECT_EQ(s.modes[2].rewrite, (hq::ModeRewrite{"email", ""}));
  EXPECT_EQ(s.default_mode, "Chat");
  EXPECT_EQ(s.mode_rules, (std::vector<hq::ModeRule>{{"XTerm", "vim", "Terminal"},
                                                     {"slack", "", "Gone"}}));
  // Written whole and read back the same; a mode is found by its name in any letter case.
  auto back = hq::settings_from_text(hq::settings_file_text(s));
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(back.value(), s);
  EXPECT_EQ(hq::find_mode(s, "terminal"), &s.modes[0]);
  EXPECT_EQ(hq::find_mode(s, "Default"), nullptr);
  EXPECT_EQ(hq::find_mode(s, "Gone"), nullptr);
  EXPECT_NE(hq::settings_file_text(s).find(
                "{\n      \"name\": \"Chat\",\n      \"outputMode\": null,\n      \"language\": null,\n"
                "      \"vocabulary\": [],\n      \"replacements\": [],\n      \"ending\": \"space\",\n"
                "      \"rewrite\": null\n    }"),
            std::string::npos);

  // Without them nothing is written; null is the default too.
  auto none = hq::settings_from_text(base + R"(, "modes": [], "defaultMode": null, "modeRules": []})");
  ASSERT_TRUE(none.ok()) << none.error();
  EXPECT_EQ(none.value(), hq::settings_from_text(base + "}").value());
  EXPECT_EQ(none.value().default_mode, "Default");
  for (const char* key : {"modes", "defaultMode", "modeRules"})
    EXPECT_EQ(hq::settings_file_text(none.value()).find(key), std::string::npos) << key;

  const auto modes = [&](const std::string& list) { return base + R"(, "modes": [)" + list + "]}"; };
  const auto rules = [&](const std::string& list) {
    return base + R"(, "modes": [{"name": "T"}], "modeRules": [)" + list + "]}";
  };
  const std::vector<ReadCase> cases = {
      {"modes not a list", base + R"(, "modes": {"name": "T"}})",
       "invalid type: map, expected a sequence"},
      {"mode not an object", modes(R"("T")"), "mode 1: invalid type: string \"T\", expected struct Mode"},
      {"mode without a name", modes(R"({"ending": "space"})"), "mode 1: missing field `name`"},
      {"empty name", modes(R"({"name": ""})"),
       "mode 1: invalid value: string \"\", expected a name of 1 to 64 bytes"},
      {"long name", modes(R"({"name": ")" + std::string(65, 'n') + "\"}"),
       "mode 1: invalid value: string of 65 bytes, expected a name of 1 to 64 bytes"},
      {"the built-in name", modes(R"({"name": "T"}, {"name": "default"})"),
       "mode 2: invalid value: string \"default\", expected a name other than \"Default\" (the "
       "built-in mode)"},
      {"two modes of one name", modes(R"({"name": "Terminal"}, {"name": "TERMINAL"})"),
       "mode 2: invalid value: string \"TERMINAL\", expected a name no other mode has (ignoring "
       "case)"},
      {"unknown output", modes(R"({"name": "T", "outputMode": "type"})"),
       "mode 1: unknown variant `type`, expected one of `autoPaste`, `paste`, `clipboardOnly`"},
      {"long language", modes(R"({"name": "T", "language": ")" + std::string(33, 'l') + "\"}"),
       "mode 1: language is too long: 33 bytes, at most 32"},
      {"unknown ending", modes(R"({"name": "T", "ending": "tab"})"),
       "mode 1: unknown variant `tab`, expected one of `none`, `space`, `newline`"},
      {"bad replacement", modes(R"({"name": "T", "replacements": [{"from": "a"}]})"),
       "mode 1: missing field `to`"},
      {"rewrite without preset", modes(R"({"name": "T", "rewrite": {"prompt": "x"}})"),
       "mode 1: missing field `preset`"},
      {"unknown preset", modes(R"({"name": "T", "rewrite": {"preset": "poem"}})"),
       "mode 1: unknown variant `poem`, expected one of `cleanUp`, `email`, `bulletList`, `custom`"},
      {"long prompt",
       modes(R"({"name": "T", "rewrite": {"preset": "custom", "prompt": ")" + std::string(4097, 'p') + "\"}}"),
       "mode 1: prompt is too long: 4097 bytes, at most 4096"},
      {"33 modes",
       modes([] {
         std::string list = R"({"name": "m0"})";
         for (int i = 1; i < 33; ++i) list += R"(, {"name": "m)" + std::to_string(i) + "\"}";
         return list;
       }()),
       "modes has too many entries: 33, at most 32"},
      {"empty default mode", base + R"(, "defaultMode": ""})",
       "invalid value: string \"\", expected `defaultMode` as a mode's name of 1 to 64 bytes"},
      {"a default mode that names no mode is kept", base + R"(, "defaultMode": "Gone"})", ""},
      {"rule without app", rules(R"({"mode": "T"})"), "rule 1: missing field `app`"},
      {"rule with an empty app", rules(R"({"app": "", "mode": "T"})"),
       "rule 1: invalid value: string \"\", expected an application's name of 1 to 256 bytes"},
      {"rule without mode", rules(R"({"app": "xterm"}, {"app": "xterm"})"), "rule 1: missing field `mode`"},
      {"long title", rules(R"({"app": "xterm", "mode": "T", "title": ")" + std::string(257, 't') + "\"}"),
       "rule 1: title is too long: 257 bytes, at most 256"},
      {"65 rules",
       rules([] {
         std::string list = R"({"app": "a", "mode": "T"})";
         for (int i = 1; i < 65; ++i) list += R"(, {"app": "a", "mode": "T"})";
         return list;
       }()),
       "modeRules has too many entries: 65, at most 64"},
  };
  ASSERT_NO_FATAL_FAILURE(expect_read(cases));
}

// A mode's vocabulary is added to the global one, and the two together stay within its limit.
TEST(Settings, ModeVocabularyCountsWithTheGlobalOne) {
  std::string global;
  for (std::size_t i = 0; i < hq::kMaxVocabularyEntries - 1; ++i)
    global += (i ? ", " : "") + std::string("\"w\"");
  const std::string text =
      R"({"model": "base", "language": "en", "hotkey": "F9", "showNotification": true, "outputMode": "autoPaste", "vocabulary": [)" +
      global + R"(], "modes": [{"name": "T", "vocabulary": ["a"]}, {"name": "U", "vocabulary": ["a", "b"]}]})";
  auto refused = hq::settings_from_text(text);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(),
            "mode 2: vocabulary with the global one has too many entries: 1001, at most 1000");
  // The file keeps everything else.
  const hq::SettingsReading reading = hq::read_settings_leniently(text);
  EXPECT_EQ(reading.unread_keys, std::vector<std::string>{"modes"});
  EXPECT_EQ(reading.settings.vocabulary.size(), hq::kMaxVocabularyEntries - 1);
}

TEST(Settings, SavingRefusesAModeRuleWithoutFrom) {
  AppSettings s;
  s.modes.push_back({"Terminal", {}, {}, {}, {{"dash", "-"}, {" ", "x"}}, {}, {}});
  const auto refused = hq::check_settings(s);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "Invalid replacement: rule 2 of mode \"Terminal\" has an empty \"from\".");
}

// The rewrite keys: absent, they leave the file as it was; set, they are written and read back;
// a value the client could never use is refused by its name.
TEST(Settings, RewriteKeysAreOptionalAndChecked) {
  const std::string base =
      R"({"model": "base", "language": "en", "hotkey": "F9", "showNotification": true, "outputMode": "autoPaste")";
  auto absent = hq::settings_from_text(base + "}");
  ASSERT_TRUE(absent.ok());
  EXPECT_EQ(absent.value().rewrite_endpoint, "http://127.0.0.1:8080/v1/chat/completions");
  EXPECT_EQ(absent.value().rewrite_timeout_secs, 10u);
  EXPECT_TRUE(absent.value().rewrite_stream);
  EXPECT_EQ(absent.value().rewrite_confirmed_origin, std::nullopt);
  EXPECT_EQ(hq::settings_file_text(absent.value()).find("rewrite"), std::string::npos);

  const std::string long_address = "http://h/" + std::string(2040, 'p');
  const std::vector<ReadCase> cases = {
      {"all set",
       base + R"(, "rewriteEndpoint": "https://llm.example:8443/v1/chat/completions",
           "rewriteModel": "qwen2.5:3b", "rewriteTimeoutSecs": 120, "rewriteStream": false,
           "rewriteConfirmedOrigin": "https://llm.example:8443"})",
       ""},
      {"the default written out", base + R"(, "rewriteEndpoint": "http://127.0.0.1:8080/v1/chat/completions", "rewriteConfirmedOrigin": null})", ""},
      {"another scheme", base + R"(, "rewriteEndpoint": "ftp://127.0.0.1/"})",
       "invalid value: string \"ftp://127.0.0.1/\", expected `rewriteEndpoint` an http:// or https:// address of at most 2048 bytes"},
      {"no host", base + R"(, "rewriteEndpoint": "http://"})",
       "invalid value: string \"http://\", expected `rewriteEndpoint` an http:// or https:// address of at most 2048 bytes"},
      {"a line break in it", base + R"(, "rewriteEndpoint": "http://h/\r\nX-Evil: 1"})",
       "invalid value: string \"http://h/\\r\\nX-Evil: 1\", expected `rewriteEndpoint` an http:// or https:// address of at most 2048 bytes"},
      {"too long", base + R"(, "rewriteEndpoint": ")" + long_address + "\"}",
       "invalid value: string of 2049 bytes, expected `rewriteEndpoint` an http:// or https:// address of at most 2048 bytes"},
      {"no time limit", base + R"(, "rewriteTimeoutSecs": 0})",
       "invalid value: integer `0`, expected `rewriteTimeoutSecs` from 1 to 120"},
      {"a fraction of a second", base + R"(, "rewriteTimeoutSecs": 2.5})",
       "invalid type: floating point `2.5`, expected an integer"},
      {"stream of the wrong type", base + R"(, "rewriteStream": "yes"})",
       "invalid type: string \"yes\", expected a boolean"},
      {"an origin that is no address", base + R"(, "rewriteConfirmedOrigin": "llm.example"})",
       "invalid value: string \"llm.example\", expected `rewriteConfirmedOrigin` an http:// or https:// address of at most 2048 bytes"},
  };
  ASSERT_NO_FATAL_FAILURE(expect_read_and_read_back(cases));
  // Only what differs from the defaults is written.
  const std::string all_set = hq::settings_file_text(hq::settings_from_text(cases[0].text).value());
  EXPECT_NE(all_set.find(R"("rewriteModel": "qwen2.5:3b")"), std::string::npos);
  EXPECT_NE(all_set.find(R"("rewriteStream": false)"), std::string::npos);
  EXPECT_EQ(hq::settings_file_text(hq::settings_from_text(cases[1].text).value()),
            hq::settings_file_text(absent.value()));
}
