// The transcriber on the real whisper.cpp, with models generated on the spot.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "ggml-backend.h"
#include "test_model.h"
#include "whisper.h"
#include "whisper/engine_cpu.h"
#include "whisper/engine_gpu.h"
#include "whisper/engine_log.h"
#include "whisper/run_params.h"
#include "whisper/transcriber.h"
#include "whisper/transcript_text.h"

namespace fs = std::filesystem;

namespace hq {
namespace {

constexpr const char* kNoModel = "No model loaded. Download a model first.";

// 1.5 s of a 440 Hz tone at 16 kHz: the rigged models ignore what they hear, but the engine
// drops anything under about 0.1 s.
std::vector<int16_t> tone() {
  std::vector<int16_t> samples(24000);
  for (size_t i = 0; i < samples.size(); ++i)
    samples[i] = static_cast<int16_t>(8000 * std::sin(2 * M_PI * 440 * double(i) / 16000));
  return samples;
}

class TranscriberTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string pattern = (fs::temp_directory_path() / "hq-transcriber-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  static void TearDownTestSuite() { fs::remove_all(dir_); }

  static std::string model(const std::string& file, test_model::ModelSpec spec) {
    const fs::path path = dir_ / file;
    const Status written = test_model::write_model(spec, path);
    EXPECT_TRUE(written.ok()) << written.error();
    return path.string();
  }
  static std::string rigged(const std::string& file, const std::string& text,
                            bool english_only = true) {
    return model(file, {test_model::Weights::rigged, text, english_only, std::nullopt, 1});
  }

  static inline fs::path dir_;
  const std::vector<int16_t> samples_ = tone();
};

TEST_F(TranscriberTest, RiggedTextComesBackTrimmedForEveryModelKindAndLanguage) {
  const std::string text = " Hello from the test model.\t";
  struct Case {
    bool english_only;
    const char* language;
  };
  for (const Case c : {Case{true, "en"}, Case{true, "auto"}, Case{false, "en"}, Case{false, "de"},
                       Case{false, "auto"}}) {
    SCOPED_TRACE(std::string(c.english_only ? "english-only " : "multilingual ") + c.language);
    Transcriber transcriber;
    ASSERT_TRUE(transcriber.ensure_loaded(rigged("kinds.bin", text, c.english_only)).ok());
    for (const EncoderWindow window : {EncoderWindow::full, EncoderWindow::fitted}) {
      const Result<std::string> result =
          transcriber.transcribe(samples_, c.language, {}, nullptr, window);
      ASSERT_TRUE(result.ok()) << result.error();
      EXPECT_EQ(result.value(), "Hello from the test model.");
    }
  }
}

TEST_F(TranscriberTest, RepeatedWordsAndNonAsciiTextDecodeExactly) {
  const std::string text = "the cat and the hat and the bat, Grüße à Zürich — ok.";
  Transcriber transcriber;
  ASSERT_TRUE(transcriber.ensure_loaded(rigged("words.bin", text, false)).ok());
  for (int run = 0; run < 2; ++run) {
    const Result<std::string> result = transcriber.transcribe(samples_, "auto");
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(result.value(), text);
  }
}

TEST_F(TranscriberTest, NoSegmentsGiveEmptyText) {
  Transcriber transcriber;
  const std::string empty = model("empty.bin", {test_model::Weights::empty, "", true, {}, 1});
  ASSERT_TRUE(transcriber.ensure_loaded(empty).ok());
  const Result<std::string> result = transcriber.transcribe(samples_, "en");
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(result.value(), "");

  // Too little audio for the engine is not an error either.
  ASSERT_TRUE(transcriber.ensure_loaded(rigged("short.bin", "Too short.")).ok());
  const std::vector<int16_t> blip(800, 1000);
  const Result<std::string> short_result = transcriber.transcribe(blip, "en");
  ASSERT_TRUE(short_result.ok()) << short_result.error();
  EXPECT_EQ(short_result.value(), "");
}

// The GPU where one works, the CPU otherwise: a build without a GPU backend (or a machine without
// a device) loads every model on the CPU, says so in the label, and logs why once per process,
// not at every load. useGpu off never looks for a GPU at all. (ctest runs each test in a process
// of its own, so the search for a GPU happens here first.)
TEST_F(TranscriberTest, ModelsGoToTheGpuOnlyWhereOneWorksAndTheCpuSaysWhy) {
  const fs::path root = dir_ / "gpu-config";
  fs::create_directories(root);
  ::setenv("HUSHQUILL_CONFIG_DIR", root.c_str(), 1);
  const std::string text = "Either backend writes this.";
  const std::string a = rigged("gpu-a.bin", text);
  const std::string b = rigged("gpu-b.bin", text);
  const auto gpu_lines = [&] {
    std::ifstream log(root / "app.log");
    std::vector<std::string> lines;
    for (std::string line; std::getline(log, line);)
      if (line.find("Speech engine GPU: ") != std::string::npos) lines.push_back(line);
    return lines;
  };

  Transcriber transcriber;
  ASSERT_TRUE(transcriber.ensure_loaded(a, false));
  EXPECT_EQ(transcriber.current_backend_label(), "cpu");
  EXPECT_TRUE(gpu_lines().empty());

  const GpuDevice& gpu = engine_gpu();
  struct Case {
    const std::string& model;
    bool use_gpu;
    Backend backend;
  };
  for (const Case& c : {Case{a, true, gpu.backend}, Case{b, true, gpu.backend},
                        Case{b, false, Backend::cpu}, Case{a, true, gpu.backend}}) {
    SCOPED_TRACE(c.model + (c.use_gpu ? " with the GPU allowed" : " on the CPU only"));
    const Status loaded = transcriber.ensure_loaded(c.model, c.use_gpu);
    ASSERT_TRUE(loaded) << loaded.error();
    EXPECT_EQ(transcriber.current_backend_label(), backend_label(c.backend));
    const auto result = transcriber.transcribe(samples_, "en");
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result.value(), text);
  }

  const std::vector<std::string> logged = gpu_lines();
  ASSERT_EQ(logged.size(), 1u);
  if (gpu.backend == Backend::cpu) {
    EXPECT_FALSE(gpu.why_none.empty());
    EXPECT_NE(logged[0].find("none, models run on the CPU (" + gpu.why_none + ")"),
              std::string::npos)
        << logged[0];
    if (!engine_built_with_vulkan() && !ggml_backend_reg_by_name("MTL")) {
      EXPECT_EQ(gpu.why_none, "this build has no GPU backend");
    }
  } else {
    EXPECT_NE(logged[0].find(gpu.description), std::string::npos) << logged[0];
  }
  ::unsetenv("HUSHQUILL_CONFIG_DIR");
}

TEST_F(TranscriberTest, NothingLoadedIsReportedAndLabelIsCpu) {
  Transcriber transcriber;
  EXPECT_EQ(transcriber.current_backend_label(), "cpu");
  const Result<std::string> result = transcriber.transcribe(samples_, "en");
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), kNoModel);
}

TEST_F(TranscriberTest, FailedLoadsReportAndKeepThePreviousModel) {
  Transcriber transcriber;
  ASSERT_TRUE(transcriber.ensure_loaded(rigged("keep.bin", "Still here.")).ok());

  const std::string missing = (dir_ / "nowhere" / "ggml-base.en.bin").string();
  const Status not_found = transcriber.ensure_loaded(missing);
  ASSERT_FALSE(not_found.ok());
  EXPECT_EQ(not_found.error(), "Model file not found: " + missing);

  const fs::path garbage = dir_ / "garbage.bin";
  std::ofstream(garbage) << "this is not a model";
  const Status bad = transcriber.ensure_loaded(garbage.string());
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), "Failed to load model with cpu backend: " + garbage.string() +
                             " is not a valid whisper model: it does not start with the ggml "
                             "magic number");

  const fs::path zero_bytes = dir_ / "zero.bin";
  std::ofstream{zero_bytes};
  const Status empty_file = transcriber.ensure_loaded(zero_bytes.string());
  ASSERT_FALSE(empty_file.ok());
  EXPECT_TRUE(empty_file.error().starts_with("Failed to load model with cpu backend: "))
      << empty_file.error();

  const Result<std::string> result = transcriber.transcribe(samples_, "en");
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(result.value(), "Still here.");
  EXPECT_EQ(transcriber.current_backend_label(), "cpu");
}

TEST_F(TranscriberTest, SamePathLoadsOnceAndPathIdentityIsCaseSensitive) {
  Transcriber transcriber;
  const std::string upper = rigged("Model.bin", "First model.");
  ASSERT_TRUE(transcriber.ensure_loaded(upper).ok());

  // The file changes on disk, but the same path means the loaded model stays.
  rigged("Model.bin", "Replaced on disk.");
  ASSERT_TRUE(transcriber.ensure_loaded(upper).ok());
  EXPECT_EQ(transcriber.transcribe(samples_, "en").value(), "First model.");

  const std::string lower = rigged("model.bin", "Second model.");
  ASSERT_TRUE(transcriber.ensure_loaded(lower).ok());
  EXPECT_EQ(transcriber.transcribe(samples_, "en").value(), "Second model.");

  // Switching back loads the file as it is now.
  ASSERT_TRUE(transcriber.ensure_loaded(upper).ok());
  EXPECT_EQ(transcriber.transcribe(samples_, "en").value(), "Replaced on disk.");
}

// Unloading is for a model file that is gone: only the model loaded from that path goes, and the
// path loads afresh afterwards (a new file there is the one used).
TEST_F(TranscriberTest, UnloadReleasesOnlyTheModelFromThatPath) {
  Transcriber transcriber;
  const std::string path = rigged("unload.bin", "Deleted model.");
  ASSERT_TRUE(transcriber.ensure_loaded(path).ok());
  EXPECT_FALSE(transcriber.unload((dir_ / "other.bin").string()));
  EXPECT_EQ(transcriber.transcribe(samples_, "en").value(), "Deleted model.");

  EXPECT_TRUE(transcriber.unload(path));
  const Result<std::string> unloaded = transcriber.transcribe(samples_, "en");
  ASSERT_FALSE(unloaded.ok());
  EXPECT_EQ(unloaded.error(), kNoModel);
  EXPECT_FALSE(transcriber.vocabulary_prompt({"Hushquill"}));
  EXPECT_FALSE(transcriber.unload(path));

  rigged("unload.bin", "Downloaded again.");
  ASSERT_TRUE(transcriber.ensure_loaded(path).ok());
  EXPECT_EQ(transcriber.transcribe(samples_, "en").value(), "Downloaded again.");
}

TEST_F(TranscriberTest, BrokenUtf8InTheTranscriptIsReplacedNotDropped) {
  // The engine hands out raw token bytes; a character cut between tokens is not UTF-8.
  Transcriber transcriber;
  ASSERT_TRUE(transcriber.ensure_loaded(rigged("cut.bin", std::string("Caf\xC3 ok"))).ok());
  const Result<std::string> result = transcriber.transcribe(samples_, "en");
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(result.value(), "Caf\xEF\xBF\xBD ok");
}

TEST_F(TranscriberTest, LoadsDuringTranscriptionsSwapSafely) {
  // A model replaced while a transcription runs must stay alive until that run ends.
  Transcriber transcriber;
  const std::string a = rigged("swap-a.bin", "Model A."), b = rigged("swap-b.bin", "Model B.");
  ASSERT_TRUE(transcriber.ensure_loaded(a).ok());
  std::thread loader([&] {
    for (int i = 0; i < 6; ++i) EXPECT_TRUE(transcriber.ensure_loaded(i % 2 ? a : b).ok());
  });
  for (int i = 0; i < 3; ++i) {
    const Result<std::string> result = transcriber.transcribe(samples_, "en");
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_TRUE(result.value() == "Model A." || result.value() == "Model B.") << result.value();
  }
  loader.join();
}

// Ten different recordings: voiced-sounding tones and noise of different pitches and lengths.
std::vector<std::vector<int16_t>> ten_inputs() {
  std::vector<std::vector<int16_t>> inputs;
  uint32_t noise = 12345;
  for (int k = 0; k < 10; ++k) {
    std::vector<int16_t> samples(8000 + 2000 * k);
    for (size_t i = 0; i < samples.size(); ++i) {
      const double t = double(i) / 16000;
      noise = noise * 1664525u + 1013904223u;
      const double hiss = k % 3 == 0 ? double(int32_t(noise >> 16) - 32768) / 32768 : 0.0;
      samples[i] = static_cast<int16_t>(7000 * std::sin(2 * M_PI * (110 + 37 * k) * t) *
                                            (0.6 + 0.4 * std::sin((3 + k) * t)) +
                                        3000 * hiss);
    }
    inputs.push_back(std::move(samples));
  }
  return inputs;
}

// What the engine says with a decoding state built for this one run.
std::string fresh_state_text(whisper_context* context, const std::vector<int16_t>& samples) {
  std::vector<float> pcm(samples.size());
  for (size_t i = 0; i < samples.size(); ++i) pcm[i] = float(samples[i]) / 32767.0f;
  whisper_state* state = whisper_init_state(context);
  EXPECT_NE(state, nullptr);
  if (!state) return {};
  const std::string language = "en";
  EXPECT_EQ(whisper_full_with_state(context, state, make_run_params(language), pcm.data(),
                                    int(pcm.size())),
            0);
  std::vector<std::optional<std::string>> segments;
  for (int i = 0; i < whisper_full_n_segments_from_state(state); ++i)
    segments.emplace_back(whisper_full_get_segment_text_from_state(state, i));
  whisper_free_state(state);
  return join_segments(segments);
}

TEST_F(TranscriberTest, ReusedDecodingStateGivesTheTextOfAFreshOneInEitherOrder) {
  // Random weights of the real tiny size: nonsense, but repeatable, and a decoder that falls
  // back to sampling, the one thing a reused state could do differently. Such a decoder runs
  // every attempt to the token limit (half the text context), so the text context is cut to
  // keep the test short; everything the encoder and the decoder compute per token is tiny's.
  test_model::Dims dims = test_model::tiny_dims();
  dims.n_text_ctx = 64;
  const std::string path =
      model("random-tiny.bin", {test_model::Weights::random, "", false, dims, 7});
  const auto inputs = ten_inputs();

  install_engine_log();
  ASSERT_TRUE(ensure_engine_cpu());
  whisper_context_params params = whisper_context_default_params();
  params.use_gpu = false;
  params.flash_attn = false;  // as the transcriber loads it; the engine's default differs
  whisper_context* context = whisper_init_from_file_with_params_no_state(path.c_str(), params);
  ASSERT_NE(context, nullptr);
  std::vector<std::string> expected;
  for (const auto& input : inputs) expected.push_back(fresh_state_text(context, input));
  whisper_free(context);

  Transcriber transcriber;
  ASSERT_TRUE(transcriber.ensure_loaded(path).ok());
  for (const bool backwards : {false, true}) {
    for (int n = 0; n < 10; ++n) {
      const int k = backwards ? 9 - n : n;
      SCOPED_TRACE((backwards ? "backwards, input " : "forwards, input ") + std::to_string(k));
      const Result<std::string> text = transcriber.transcribe(inputs[k], "en");
      ASSERT_TRUE(text.ok()) << text.error();
      EXPECT_EQ(text.value(), expected[k]);
    }
  }
}

TEST(RunParams, FittedWindowHoldsTheAudioAndSomeSilenceOrIsTheFullOne) {
  struct Case {
    size_t samples;
    int model_audio_ctx;
    int expected;
  };
  for (const Case c :
       {Case{0, 1500, 128}, Case{1, 1500, 129}, Case{64000, 1500, 328}, Case{438720, 1500, 1499},
        Case{438721, 1500, 0}, Case{480000, 1500, 0}, Case{960000, 1500, 0}, Case{16000, 250, 178},
        Case{64000, 250, 0}, Case{16000, 0, 0}}) {
    SCOPED_TRACE(std::to_string(c.samples) + " samples, model window " +
                 std::to_string(c.model_audio_ctx));
    const int fitted = fitted_audio_ctx(c.samples, c.model_audio_ctx);
    EXPECT_EQ(fitted, c.expected);
    // Never shorter than the audio: the engine would skip what lies beyond it.
    if (fitted != 0) {
      EXPECT_GE(size_t(fitted) * 320, c.samples);
    }
  }
}

TEST(RunParams, AutoMeansNoLanguageAndEverythingElsePassesThrough) {
  const std::string automatic = "auto", english = "en", other = "Auto";
  EXPECT_EQ(make_run_params(automatic).language, nullptr);
  EXPECT_STREQ(make_run_params(english).language, "en");
  EXPECT_STREQ(make_run_params(other).language, "Auto");

  const whisper_full_params p = make_run_params(english);
  const whisper_full_params defaults = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
  EXPECT_EQ(p.strategy, WHISPER_SAMPLING_GREEDY);
  EXPECT_EQ(p.greedy.best_of, 1);
  EXPECT_FALSE(p.translate);
  EXPECT_TRUE(p.no_context);
  EXPECT_TRUE(p.no_timestamps);
  EXPECT_TRUE(p.single_segment);
  EXPECT_FALSE(p.print_special || p.print_progress || p.print_realtime || p.print_timestamps);
  EXPECT_EQ(p.n_threads, defaults.n_threads);
  EXPECT_EQ(p.temperature_inc, defaults.temperature_inc);
  EXPECT_EQ(p.initial_prompt, nullptr);

  const std::string prompt = "Earlier words.";
  EXPECT_STREQ(make_run_params(english, prompt).initial_prompt, "Earlier words.");
  EXPECT_TRUE(make_run_params(english, prompt).no_context);
}

// The vocabulary reaches the engine as its prompt, cut after the last whole entry that fits:
// generated models have a text context of 64, so a prompt holds 31 tokens, one per byte here.
// The model is rigged to decode its text only when the run carries exactly the prompt of the
// first two entries (a marker token and 21 bytes) before the start of the transcript.
TEST_F(TranscriberTest, VocabularyIsThePromptCutAtAWholeEntry) {
  test_model::Dims dims;
  dims.n_state = 64;
  dims.n_text_ctx = 64;
  test_model::ModelSpec spec{test_model::Weights::rigged, "Spelled right.", true, dims, 1};
  spec.prompt_tokens = 1 + 21;
  Transcriber transcriber;
  EXPECT_FALSE(transcriber.vocabulary_prompt({"Hushquill"})) << "no model, no prompt room";
  ASSERT_TRUE(transcriber.ensure_loaded(model("vocabulary.bin", spec)));

  const auto prompt = transcriber.vocabulary_prompt(
      {"Hushquill", "  ", " Kubernetes ", "Siobhán Ó Súilleabháin", "k8s"});
  ASSERT_TRUE(prompt);
  EXPECT_EQ(prompt->text, "Hushquill, Kubernetes");
  EXPECT_EQ(prompt->entries_used, 2u);
  EXPECT_EQ(prompt->entries_total, 4u);

  auto with_prompt = transcriber.transcribe(samples_, "en", prompt->text);
  ASSERT_TRUE(with_prompt) << with_prompt.error();
  EXPECT_EQ(with_prompt.value(), "Spelled right.");
  // The same run without the prompt, or with all of the list (which the engine would cut at
  // its own end, mid-entry), does not line up with the rigging.
  EXPECT_NE(transcriber.transcribe(samples_, "en").value(), "Spelled right.");
  EXPECT_NE(transcriber.transcribe(samples_, "en", "Hushquill, Kubernetes, Siobhán Ó Súilleabháin")
                .value(),
            "Spelled right.");

  const std::string text = "Hushquill";
  EXPECT_STREQ(make_run_params("en", text).initial_prompt, text.c_str());
  EXPECT_EQ(make_run_params("en").initial_prompt, nullptr);
}

// Entries far longer than a prompt once overflowed the stack in the engine's tokenizer (40,000
// letters) or held it for minutes: they are left out without being tokenized, and the entries
// before them still make the prompt, here and in a run that carries it.
TEST_F(TranscriberTest, HugeVocabularyEntriesAreLeftOut) {
  test_model::ModelSpec spec{test_model::Weights::rigged, "Spelled right.", true, std::nullopt, 1};
  spec.any_prompt = true;
  Transcriber transcriber;
  ASSERT_TRUE(transcriber.ensure_loaded(model("huge-vocabulary.bin", spec)));
  std::string chinese;
  for (int i = 0; i < 10000; ++i) chinese += "词";
  for (const std::string& huge :
       {std::string(40000, 'a'), std::string(40000, '-'), chinese, "a" + std::string(40000, ' ') + "b"}) {
    SCOPED_TRACE(huge.substr(0, 3) + "... (" + std::to_string(huge.size()) + " bytes)");
    const auto prompt = transcriber.vocabulary_prompt({"Hushquill", huge, "GitLab"});
    ASSERT_TRUE(prompt);
    EXPECT_EQ(prompt->text, "Hushquill");
    EXPECT_EQ(prompt->entries_total, 3u);
    const auto result = transcriber.transcribe(samples_, "en", prompt->text);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result.value(), "Spelled right.");
  }
}

// A model rigged for any prompt gives its text whatever the run carries before it: nothing, the
// vocabulary, its own text as earlier words, more than the engine keeps. Repeated words too.
TEST_F(TranscriberTest, AnyPromptRiggingGivesItsTextWhateverThePrompt) {
  const std::string text = "The cat, the hat and the cat.";
  const std::string long_prompt(200, 'x');
  for (const bool english_only : {true, false}) {
    test_model::ModelSpec spec{test_model::Weights::rigged, text, english_only, std::nullopt, 1};
    spec.any_prompt = true;
    Transcriber transcriber;
    ASSERT_TRUE(transcriber.ensure_loaded(model("any-prompt.bin", spec)));
    for (const std::string& prompt : {std::string(), std::string("Hushquill, Kubernetes"), text,
                                      text + " " + text, long_prompt}) {
      SCOPED_TRACE((english_only ? "english-only, prompt: " : "multilingual, prompt: ") + prompt);
      const auto result = transcriber.transcribe(samples_, english_only ? "en" : "auto", prompt);
      ASSERT_TRUE(result) << result.error();
      EXPECT_EQ(result.value(), text);
    }
  }
}

// The forms of the catalogue's larger models decode like the small test models: quantized
// (Q5_0) matrices, large-v3's vocabulary (one language more) with its 128 mel bands, and one
// model of a real size (base, quantized) to show the real shapes load and run.
TEST_F(TranscriberTest, QuantizedAndLargeV3FormsDecodeTheirText) {
  const std::string text = "Turbo, quantized, exact.";
  test_model::Dims v3_small;
  v3_small.v3_vocabulary = true;
  v3_small.n_mels = 128;
  v3_small.n_state = 64;
  v3_small.n_text_ctx = 64;
  struct Case {
    const char* name;
    bool english_only;
    std::optional<test_model::Dims> dims;
    bool q5_0;
  };
  for (const Case& c : {Case{"q5_0 english-only", true, std::nullopt, true},
                        Case{"q5_0 multilingual", false, std::nullopt, true},
                        Case{"large-v3 vocabulary", false, v3_small, false},
                        Case{"large-v3 vocabulary q5_0", false, v3_small, true},
                        Case{"base size q5_0", true, test_model::real_dims("base"), true}}) {
    SCOPED_TRACE(c.name);
    test_model::ModelSpec spec{test_model::Weights::rigged, text, c.english_only, c.dims, 1};
    spec.any_prompt = true;
    spec.q5_0 = c.q5_0;
    Transcriber transcriber;
    ASSERT_TRUE(transcriber.ensure_loaded(model("forms.bin", spec)));
    for (const char* language : {"en", "auto"}) {
      if (c.english_only && std::string(language) == "auto") continue;
      const auto result = transcriber.transcribe(samples_, language, "Hushquill");
      ASSERT_TRUE(result) << result.error();
      EXPECT_EQ(result.value(), text);
    }
  }
}

// The engine's CPU code: the best level this CPU runs, or the one HUSHQUILL_ENGINE_CPU names
// (ctest runs this file again with the lowest level, x64, and with a level that does not exist).
TEST(EngineCpu, LoadsTheLevelAskedForOrTheBest) {
  const char* forced = std::getenv("HUSHQUILL_ENGINE_CPU");
  const std::string level = forced ? forced : "";
  const Status loaded = ensure_engine_cpu();
  const std::string described = engine_cpu_description();
  if (level == "no-such-level" || level == "../x64") {
    ASSERT_FALSE(loaded);
    EXPECT_NE(loaded.error().find("HUSHQUILL_ENGINE_CPU"), std::string::npos) << loaded.error();
    Transcriber transcriber;
    const Status model = transcriber.ensure_loaded("/nonexistent/ggml-tiny.bin");
    ASSERT_FALSE(model);
    EXPECT_NE(model.error().find("HUSHQUILL_ENGINE_CPU"), std::string::npos) << model.error();
    return;
  }
  ASSERT_TRUE(loaded) << loaded.error();
  if (level == "x64" || level == "armv8.0_1") {
    EXPECT_EQ(described.find("AVX"), std::string::npos) << described;
    EXPECT_EQ(described.find("DOTPROD"), std::string::npos) << described;
  }
  EXPECT_NE(described, "none loaded");
}

TEST(RealDims, EveryCatalogueSizeHasItsShape) {
  EXPECT_EQ(test_model::real_dims("medium")->n_audio_layer, 24);
  EXPECT_EQ(test_model::real_dims("large-v3-turbo")->n_text_layer, 4);
  EXPECT_TRUE(test_model::real_dims("large-v3")->v3_vocabulary);
  EXPECT_FALSE(test_model::real_dims("huge"));
  test_model::ModelSpec english_v3{test_model::Weights::rigged, "x y", true,
                                   test_model::real_dims("large-v3"), 1};
  EXPECT_FALSE(test_model::write_model(english_v3, fs::temp_directory_path() / "never.bin"));
}

}  // namespace
}  // namespace hq

namespace hq {
namespace {

// Damaged model files, each loaded (and, if it loads, used) in a child process: the outcome must
// be an error message, never an abort. The header fields are the engine's own; out of range,
// several of them abort inside ggml.
class DamagedModel : public TranscriberTest {
 protected:
  static std::string bytes_of(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  static void put_i32(std::string& bytes, size_t offset, int32_t value) {
    std::memcpy(bytes.data() + offset, &value, sizeof value);
  }
  // 0: an error came back; 1: the model loaded and ran; 100 + signal: how the child died.
  static int outcome_in_child(const std::string& path, std::string& message) {
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) return -1;
    const pid_t child = ::fork();
    if (child == 0) {
      ::close(pipe_fds[0]);
      // A forked child has no engine worker threads: a model that got past the checks could
      // wait forever in the engine; that is a failure too, not a hang of the test.
      ::alarm(60);
      Transcriber transcriber;
      std::string text;
      int code = 1;
      if (Status loaded = transcriber.ensure_loaded(path); !loaded) {
        text = loaded.error();
        code = 0;
      } else if (auto result = transcriber.transcribe(tone(), "en"); !result) {
        text = result.error();
        code = 0;
      }
      (void)!::write(pipe_fds[1], text.data(), text.size());
      ::_exit(code);
    }
    ::close(pipe_fds[1]);
    char buffer[4096];
    for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;)
      message.append(buffer, n);
    ::close(pipe_fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    return 100 + WTERMSIG(status);
  }
};

TEST_F(DamagedModel, EveryMutationIsAnErrorNeverAnAbort) {
  const std::string good = bytes_of(rigged("good.bin", "Fine."));
  // The first tensor's header sits right before its name.
  const size_t name_at = good.find("encoder.positional_embedding");
  ASSERT_NE(name_at, std::string::npos);
  const size_t tensor_at = name_at - 4 * 5;  // n_dims, name length, type, 2 extents
  const size_t vocab_at = 48 + 8 + 80 * 201 * 4;

  struct Mutation {
    const char* name;
    std::function<void(std::string&)> apply;
  };
  const Mutation mutations[] = {
      {"vocabulary size", [](std::string& b) { put_i32(b, 4, 2000000); }},
      {"audio context", [](std::string& b) { put_i32(b, 8, 1 << 20); }},
      {"state not a multiple of the heads", [](std::string& b) { put_i32(b, 12, 33); }},
      {"zero heads", [](std::string& b) { put_i32(b, 16, 0); }},
      {"layer count", [](std::string& b) { put_i32(b, 20, 1000); }},
      {"text context", [](std::string& b) { put_i32(b, 24, 100000); }},
      {"text state differs", [](std::string& b) { put_i32(b, 28, 64); }},
      {"negative text layers", [](std::string& b) { put_i32(b, 36, -3); }},
      {"mel bands", [](std::string& b) { put_i32(b, 40, 3); }},
      {"32-bit float weights", [](std::string& b) { put_i32(b, 44, 0); }},
      {"unknown weight type", [](std::string& b) { put_i32(b, 44, 77); }},
      {"mel filter shape", [](std::string& b) { put_i32(b, 52, 400); }},
      {"vocabulary word length", [&](std::string& b) { put_i32(b, vocab_at + 4, -1); }},
      {"tensor dimensions", [&](std::string& b) { put_i32(b, tensor_at, 9); }},
      {"tensor name length", [&](std::string& b) { put_i32(b, tensor_at + 4, -1); }},
      {"tensor type", [&](std::string& b) { put_i32(b, tensor_at + 8, 200); }},
      {"tensor extent", [&](std::string& b) { put_i32(b, tensor_at + 12, 0); }},
      {"cut in the header", [](std::string& b) { b.resize(30); }},
      {"cut in the vocabulary", [&](std::string& b) { b.resize(vocab_at + 100); }},
      {"cut in half", [](std::string& b) { b.resize(b.size() / 2); }},
      {"last byte missing", [](std::string& b) { b.pop_back(); }},
      {"bytes after the last tensor", [](std::string& b) { b += "trailing"; }},
  };
  for (const Mutation& m : mutations) {
    SCOPED_TRACE(m.name);
    std::string bytes = good;
    m.apply(bytes);
    const fs::path path = dir_ / "damaged.bin";
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    std::string message;
    EXPECT_EQ(outcome_in_child(path.string(), message), 0) << message;
    EXPECT_TRUE(message.starts_with("Failed to load model with cpu backend: " + path.string() +
                                    " is not a valid whisper model: "))
        << message;
  }
  // The unchanged file still loads and runs (here: the engine's threads do not survive fork).
  const fs::path path = dir_ / "undamaged.bin";
  std::ofstream(path, std::ios::binary) << good;
  Transcriber transcriber;
  ASSERT_TRUE(transcriber.ensure_loaded(path.string()).ok());
  EXPECT_EQ(transcriber.transcribe(tone(), "en").value(), "Fine.");
}

TEST_F(DamagedModel, ANamedPipeIsNoModelAndDoesNotBlock) {
  const fs::path fifo = dir_ / "ggml-fifo.bin";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  Transcriber transcriber;
  const Status loaded = transcriber.ensure_loaded(fifo.string());
  ASSERT_FALSE(loaded.ok());
  EXPECT_EQ(loaded.error(), "Model file not found: " + fifo.string());
  fs::remove(fifo);
}

}  // namespace
}  // namespace hq
