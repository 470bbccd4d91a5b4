// Cost of one transcription with a model of the real "tiny" dimensions: the bare engine run
// (whisper_full_with_state on a ready state) against our Transcriber::transcribe (sample
// conversion, a fresh decoding state, the run, text assembly), same samples, same model.
//
// HQ_BENCH_MODEL and HQ_BENCH_WAV (16 kHz mono 16-bit) choose the inputs; without them the
// benchmark generates a rigged tiny model and speaks its text with espeak-ng + sox, falling
// back to a synthetic signal when those are missing. tools/bench_transcribe.sh runs this and
// whisper.cpp's own whisper-cli on the same files.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "test_model.h"
#include "whisper.h"
#include "whisper/engine_cpu.h"
#include "whisper/engine_log.h"
#include "whisper/run_params.h"
#include "whisper/transcriber.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kSpokenText =
    "The quick brown fox jumps over the lazy dog while the band plays on.";

// Reads the samples of a PCM 16-bit mono WAV file; empty on anything else.
std::vector<int16_t> read_wav(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) ||
      std::memcmp(&bytes[8], "WAVE", 4))
    return {};
  uint16_t format = 0, channels = 0, bits = 0;
  for (size_t at = 12; at + 8 <= bytes.size();) {
    uint32_t size;
    std::memcpy(&size, &bytes[at + 4], 4);
    const char* body = &bytes[at + 8];
    if (!std::memcmp(&bytes[at], "fmt ", 4) && size >= 16) {
      std::memcpy(&format, body, 2);
      std::memcpy(&channels, body + 2, 2);
      std::memcpy(&bits, body + 14, 2);
    } else if (!std::memcmp(&bytes[at], "data", 4)) {
      if (format != 1 || channels != 1 || bits != 16) return {};
      size = std::min<uint32_t>(size, uint32_t(bytes.size() - at - 8));
      std::vector<int16_t> samples(size / 2);
      std::memcpy(samples.data(), body, samples.size() * 2);
      return samples;
    }
    at += 8 + size + (size & 1);
  }
  return {};
}

struct Inputs {
  std::string model_path;
  std::vector<int16_t> samples;
};

struct ScratchDir {
  fs::path path = fs::temp_directory_path() / ("hq-bench-" + std::to_string(::getpid()));
  ScratchDir() { fs::create_directories(path); }
  ~ScratchDir() {
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
};

const Inputs& inputs() {
  static const ScratchDir scratch;
  static const Inputs loaded = [] {
    Inputs in;
    const fs::path& dir = scratch.path;
    if (const char* model = std::getenv("HQ_BENCH_MODEL")) {
      in.model_path = model;
    } else {
      in.model_path = (dir / "ggml-tiny-rigged.bin").string();
      hq::test_model::ModelSpec spec{hq::test_model::Weights::rigged, kSpokenText, true,
                                     hq::test_model::tiny_dims(), 1};
      if (const hq::Status s = hq::test_model::write_model(spec, in.model_path); !s)
        std::fprintf(stderr, "cannot generate the model: %s\n", s.error().c_str());
    }
    if (const char* given = std::getenv("HQ_BENCH_WAV")) {
      in.samples = read_wav(given);
    } else {
      const fs::path raw = dir / "speech-22k.wav", wav = dir / "speech.wav";
      const std::string make = "espeak-ng -s 140 -w '" + raw.string() + "' '" + kSpokenText +
                               "' 2>/dev/null && sox '" + raw.string() + "' -r 16000 -c 1 -b 16 '" +
                               wav.string() + "' 2>/dev/null";
      if (std::system(make.c_str()) == 0) in.samples = read_wav(wav);
    }
    if (in.samples.empty()) {  // a voiced-sounding signal, 5 s
      in.samples.resize(5 * 16000);
      for (size_t i = 0; i < in.samples.size(); ++i) {
        const double t = double(i) / 16000;
        in.samples[i] =
            int16_t(6000 * std::sin(2 * M_PI * 140 * t) * (0.6 + 0.4 * std::sin(8 * t)));
      }
    }
    std::fprintf(stderr, "model %s, %.2f s of audio\n", in.model_path.c_str(),
                 double(in.samples.size()) / 16000);
    return in;
  }();
  return loaded;
}

void BM_bare_whisper_full_with_state(benchmark::State& bench) {
  hq::install_engine_log();
  if (const hq::Status cpu = hq::ensure_engine_cpu(); !cpu) {
    bench.SkipWithError(cpu.error().c_str());
    return;
  }
  std::fprintf(stderr, "engine CPU code: %s\n", hq::engine_cpu_description().c_str());
  const Inputs& in = inputs();
  whisper_context_params cparams = whisper_context_default_params();
  cparams.use_gpu = false;
  cparams.flash_attn = false;
  whisper_context* ctx =
      whisper_init_from_file_with_params_no_state(in.model_path.c_str(), cparams);
  if (!ctx) return bench.SkipWithError("cannot load the model");
  whisper_state* state = whisper_init_state(ctx);
  std::vector<float> pcm(in.samples.size());
  for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = float(in.samples[i]) / 32767.0f;
  const std::string language = "en";
  const whisper_full_params params = hq::make_run_params(language);
  // The first run on a fresh context is about twice as slow: keep it out of the figures.
  whisper_full_with_state(ctx, state, params, pcm.data(), int(pcm.size()));
  for (auto _ : bench) {
    const int code = whisper_full_with_state(ctx, state, params, pcm.data(), int(pcm.size()));
    if (code != 0) bench.SkipWithError("engine run failed");
  }
  whisper_free_state(state);
  whisper_free(ctx);
}

void BM_transcriber_transcribe(benchmark::State& bench) {
  const Inputs& in = inputs();
  hq::Transcriber transcriber;
  if (!transcriber.ensure_loaded(in.model_path)) return bench.SkipWithError("cannot load");
  const auto first = transcriber.transcribe(in.samples, "en");
  if (!first) return bench.SkipWithError(first.error().c_str());
  for (auto _ : bench) {
    auto text = transcriber.transcribe(in.samples, "en");
    benchmark::DoNotOptimize(text);
  }
  bench.SetLabel(first.value());
}

void BM_transcriber_load(benchmark::State& bench) {
  const Inputs& in = inputs();
  for (auto _ : bench) {
    hq::Transcriber transcriber;
    if (!transcriber.ensure_loaded(in.model_path)) return bench.SkipWithError("cannot load");
  }
}

// One run per repetition, and the fastest of them: on a shared machine the minimum is the figure
// least disturbed by other work.
double fastest(const std::vector<double>& runs) {
  return *std::min_element(runs.begin(), runs.end());
}

BENCHMARK(BM_bare_whisper_full_with_state)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(5)
    ->ComputeStatistics("min", fastest)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_transcriber_transcribe)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(5)
    ->ComputeStatistics("min", fastest)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_transcriber_load)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(5)
    ->ComputeStatistics("min", fastest)
    ->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
