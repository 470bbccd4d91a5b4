// What each model size costs a user: the time to load it, the memory it takes once loaded and
// after its first run, and one engine run on 20 s of speech (its real-time factor), on generated
// models of the real dimensions (tools/test_model: rigged, so the text is known; the work is
// the real model's). The figures are the transcriber's, as the program runs it: on the GPU where
// the build has a GPU backend and a device starts (the backend column names what each model ran
// on), on the CPU otherwise or with --cpu (the setting "useGpu" off).
//
//   bench_model_sizes [--runs N] [--cpu] [--sizes
//   tiny,base,small,medium,large-v3-turbo,large-v3-turbo-q5_0]
//
// A size name with "-q5_0" is its quantized form; "large-v3" (3.1 GB) is left out by default.
// Each model is written to a scratch folder and removed after its figures. The wait from the
// stop to the text for a dictation of each size: bench_live --model SIZE.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include <unistd.h>

#include "test_model.h"
#include "whisper/engine_gpu.h"
#include "whisper/engine_log.h"
#include "whisper/transcriber.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr uint32_t kRate = 16000;
constexpr double kSpeechSecs = 20.0;
constexpr const char* kRiggedText = "Twenty seconds of speech come back as this sentence.";

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Resident memory of this process in MiB (what a user's system monitor shows).
double resident_mib() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::atof(line.c_str() + 6) / 1024.0;
  return 0.0;
}

// Speech-like input: a rigged model ignores what it hears, but the engine's cost depends only
// on the length, so a voiced tone of 20 s stands in for 20 s of dictation.
std::vector<int16_t> twenty_seconds() {
  std::vector<int16_t> samples(size_t(kSpeechSecs * kRate));
  for (size_t i = 0; i < samples.size(); ++i) {
    const double t = double(i) / kRate;
    samples[i] = static_cast<int16_t>(6000 * std::sin(2 * M_PI * 180 * t) *
                                      (0.6 + 0.4 * std::sin(2 * M_PI * 3 * t)));
  }
  return samples;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

std::vector<std::string> split(std::string_view list) {
  std::vector<std::string> out;
  while (!list.empty()) {
    const size_t comma = std::min(list.find(','), list.size());
    out.emplace_back(list.substr(0, comma));
    list.remove_prefix(std::min(comma + 1, list.size()));
  }
  return out;
}

int usage() {
  std::fprintf(stderr,
               "usage: bench_model_sizes [--runs N] [--cpu] [--sizes tiny,base,...[-q5_0]]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 3;
  bool use_gpu = true;
  std::vector<std::string> sizes = {"tiny",   "base",           "small",
                                    "medium", "large-v3-turbo", "large-v3-turbo-q5_0"};
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--runs" && i + 1 < argc) {
      runs = std::max(1, std::atoi(argv[++i]));
    } else if (arg == "--cpu") {
      use_gpu = false;
    } else if (arg == "--sizes" && i + 1 < argc) {
      sizes = split(argv[++i]);
    } else {
      return usage();
    }
  }

  hq::install_engine_log();
  if (use_gpu) {
    const hq::GpuDevice& gpu = hq::engine_gpu();
    std::fprintf(stderr, "engine GPU: %s\n",
                 gpu.backend != hq::Backend::cpu ? gpu.description.c_str()
                                                 : ("none (" + gpu.why_none + ")").c_str());
  }
  const fs::path scratch =
      fs::temp_directory_path() / ("hq-bench-sizes-" + std::to_string(getpid()));
  fs::create_directories(scratch);
  const std::vector<int16_t> speech = twenty_seconds();

  std::printf("%-22s %-7s %8s %9s %11s %11s %10s %6s\n", "model", "backend", "file MB", "load ms",
              "loaded MiB", "+run MiB", "20 s run", "RTF");
  for (const std::string& size : sizes) {
    const bool q5_0 = size.ends_with("-q5_0");
    const std::string shape = q5_0 ? size.substr(0, size.size() - 5) : size;
    const auto dims = hq::test_model::real_dims(shape);
    if (!dims) {
      std::fprintf(stderr, "bench_model_sizes: no such size: %s\n", size.c_str());
      continue;
    }
    const fs::path model = scratch / ("ggml-" + size + ".bin");
    hq::test_model::ModelSpec spec{hq::test_model::Weights::rigged, kRiggedText,
                                   !dims->v3_vocabulary, dims, 1};
    spec.any_prompt = true;
    spec.q5_0 = q5_0;
    if (const hq::Status written = hq::test_model::write_model(spec, model); !written) {
      std::fprintf(stderr, "bench_model_sizes: %s: %s\n", size.c_str(), written.error().c_str());
      continue;
    }
    const double file_mb = double(fs::file_size(model)) / 1e6;
    {
      const double before = resident_mib();
      hq::Transcriber transcriber;
      const auto load_start = Clock::now();
      if (const hq::Status loaded = transcriber.ensure_loaded(model.string(), use_gpu);
          !loaded) {
        std::fprintf(stderr, "bench_model_sizes: %s: %s\n", size.c_str(), loaded.error().c_str());
        fs::remove(model);
        continue;
      }
      const double load_ms = ms_since(load_start);
      const double loaded = resident_mib() - before;
      std::vector<double> run_ms;
      bool text_right = true;
      for (int run = 0; run <= runs; ++run) {
        const auto start = Clock::now();
        const auto text = transcriber.transcribe(speech, "en");
        // The first run builds the decoding state: counted in memory, not in the figures.
        if (run > 0) run_ms.push_back(ms_since(start));
        text_right = text_right && text && text.value() == kRiggedText;
      }
      const double with_run = resident_mib() - before;
      const double ms = median(run_ms);
      std::printf("%-22s %-7s %8.0f %9.0f %11.0f %11.0f %8.0f ms %6.3f%s\n", size.c_str(),
                  transcriber.current_backend_label().c_str(), file_mb, load_ms, loaded,
                  with_run - loaded, ms, ms / (kSpeechSecs * 1000.0),
                  text_right ? "" : "  (text differed!)");
      std::fflush(stdout);
    }
    fs::remove(model);
  }
  std::error_code ignored;
  fs::remove_all(scratch, ignored);
  return 0;
}
