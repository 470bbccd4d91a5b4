// The wait from the stop to the text, transcribing while speaking against transcribing the whole
// recording at the stop. Generated speech (espeak-ng) plays in real time into the recording
// core (capture, phrase watcher, live transcription) through a paced device, on a model of the
// real "tiny" dimensions that gives the same sentence for every piece.
//
// Dictations of 5, 20 and 90 s: phrases with 0.8 s pauses, stopped right after the last word
// or after a further second of silence; and a continuous read with no pause. The setting off is
// the same recording transcribed in one run at the stop (nothing runs while it is spoken).
// Medians of the runs, and their ratio on / off.
//
//   bench_live [--runs N] [--lengths 5,20,90] [--model
//   tiny|base|small|medium|large-v3-turbo[-q5_0]]
//              [--trace]
// The defaults (5 runs of every length) take about half an hour: the speech plays in real time.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <unistd.h>

#include "audio/capture.h"
#include "main/live_dictation.h"
#include "main/vocabulary_usage.h"
#include "platform/platform.h"
#include "test_model.h"
#include "whisper/engine_log.h"
#include "whisper/transcriber.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr uint32_t kRate = 16000;
constexpr const char* kLanguage = "en";
bool g_trace = false;  // --trace: every engine run of every dictation with the setting on
constexpr const char* kRiggedText = "Every piece of this dictation comes back as this sentence.";

const std::vector<std::string> kPhrases = {
    "The quick brown fox jumps over the lazy dog.",
    "Please send the quarterly report to the whole team by Friday.",
    "She sells sea shells by the sea shore.",
    "We will meet at the station at half past nine tomorrow.",
    "Peter Piper picked a peck of pickled peppers.",
    "The weather was cold but the sky stayed clear all afternoon.",
    "Remember to water the plants before you leave.",
    "A journey of a thousand miles begins with a single step.",
    "The new library opens its doors to everyone next month.",
    "Could you check whether the printer on the second floor works?",
};

std::vector<int16_t> read_raw(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  const std::vector<char> bytes((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
  std::vector<int16_t> samples(bytes.size() / 2);
  std::copy_n(bytes.data(), samples.size() * 2, reinterpret_cast<char*>(samples.data()));
  return samples;
}

// espeak-ng's voice as 16 kHz mono 16-bit samples.
std::vector<int16_t> speak(const fs::path& dir, const std::string& text, int words_per_minute) {
  static int count = 0;
  const fs::path wav = dir / ("say-" + std::to_string(count) + ".wav");
  const fs::path raw = dir / ("say-" + std::to_string(count++) + ".raw");
  const std::string command = "espeak-ng -s " + std::to_string(words_per_minute) + " -w '" +
                              wav.string() + "' '" + text + "' && sox '" + wav.string() +
                              "' -t raw -r 16000 -c 1 -b 16 -e signed '" + raw.string() + "'";
  if (std::system(command.c_str()) != 0) {
    std::fprintf(stderr, "bench_live: espeak-ng and sox are needed\n");
    std::exit(1);
  }
  return read_raw(raw);
}

void append_silence(std::vector<int16_t>& samples, double secs) {
  samples.insert(samples.end(), size_t(secs * kRate), int16_t{0});
}

// Phrases with 0.8 s pauses until `secs` is reached; the recording ends with the last word.
std::vector<int16_t> phrases_for(const std::vector<std::vector<int16_t>>& phrases, double secs) {
  std::vector<int16_t> out;
  for (size_t i = 0; double(out.size()) / kRate < secs; ++i) {
    if (!out.empty()) append_silence(out, 0.8);
    const auto& phrase = phrases[i % phrases.size()];
    out.insert(out.end(), phrase.begin(), phrase.end());
  }
  return out;
}

// A microphone that delivers a script in real time, 20 ms at a time, then silence.
class PacedBackend : public hq::AudioBackend {
 public:
  explicit PacedBackend(std::vector<int16_t> script) : script_(std::move(script)) {}

  bool delivered() const { return delivered_; }

  std::optional<hq::InputDevice> default_input_device() override {
    return hq::InputDevice{"paced"};
  }
  hq::Result<hq::InputConfig> default_input_config(const hq::InputDevice&) override {
    return hq::InputConfig{1, kRate, hq::SampleFormat::I16};
  }
  hq::Result<std::unique_ptr<hq::InputStream>> build_input_stream(const hq::InputDevice&,
                                                                  const hq::InputConfig&,
                                                                  hq::DataCallback on_data,
                                                                  hq::ErrorCallback) override {
    return std::unique_ptr<hq::InputStream>(std::make_unique<Stream>(*this, std::move(on_data)));
  }

 private:
  class Stream : public hq::InputStream {
   public:
    Stream(PacedBackend& owner, hq::DataCallback on_data)
        : owner_(owner), on_data_(std::move(on_data)) {}
    ~Stream() override {
      stop_ = true;
      if (thread_.joinable()) thread_.join();
    }
    hq::Status play() override {
      thread_ = std::thread([this] {
        const auto& deliver = std::get<hq::I16Callback>(on_data_);
        constexpr size_t kBlock = kRate / 50;
        const std::vector<int16_t> silence(kBlock, 0);
        const auto start = Clock::now();
        for (size_t at = 0; !stop_; at += kBlock) {
          std::this_thread::sleep_until(start + std::chrono::microseconds(at * 1000000 / kRate));
          const auto& script = owner_.script_;
          if (at < script.size()) {
            deliver(std::span(script).subspan(at, std::min(kBlock, script.size() - at)));
          } else {
            owner_.delivered_ = true;
            deliver(silence);
          }
        }
      });
      return {};
    }

   private:
    PacedBackend& owner_;
    hq::DataCallback on_data_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
  };

  std::vector<int16_t> script_;
  std::atomic<bool> delivered_{false};
};

struct Timing {
  double ms = 0;
  int runs = 0;  // engine runs in the whole dictation
};

// The setting on: the recording plays in real time while the phrase watcher hands finished
// phrases to the engine; timed from the stop to the text.
Timing dictate_live(hq::Transcriber& transcriber, const std::vector<int16_t>& recording) {
  PacedBackend microphone(recording);
  auto capture = hq::start_capture(microphone, 600);
  if (!capture) {
    std::fprintf(stderr, "bench_live: %s\n", capture.error().c_str());
    std::exit(1);
  }
  const std::shared_ptr<hq::AudioHandle> handle = capture.value();
  std::atomic<int> runs{0};
  const auto began = Clock::now();
  std::mutex trace_mutex;
  std::string trace;
  hq::LiveDictation live(handle, [&](std::span<const int16_t> samples, const std::string& prompt,
                                     hq::RunCoverage coverage, const std::atomic<bool>& abandon) {
    ++runs;
    const auto start = Clock::now();
    auto text = transcriber.transcribe(
        samples, kLanguage, hq::dictation_prompt(transcriber, {}, prompt), &abandon,
        coverage == hq::RunCoverage::piece ? hq::EncoderWindow::fitted : hq::EncoderWindow::full);
    if (g_trace) {
      char line[160];
      std::snprintf(line, sizeof line, "    run %5.2f-%5.2f s: %4.1f s of audio, %s%s\n",
                    std::chrono::duration<double>(start - began).count(),
                    std::chrono::duration<double>(Clock::now() - began).count(),
                    double(samples.size()) / kRate,
                    coverage == hq::RunCoverage::piece ? "piece" : "whole",
                    text ? "" : ", abandoned or failed");
      std::lock_guard lock(trace_mutex);
      trace += line;
    }
    return text;
  });
  while (!microphone.delivered()) std::this_thread::sleep_for(std::chrono::milliseconds(1));

  const auto stop = Clock::now();
  const std::vector<int16_t> samples = handle->stop_and_get_samples();
  const auto text = live.finish(samples);
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - stop).count();
  if (!text) {
    std::fprintf(stderr, "bench_live: %s\n", text.error().c_str());
    std::exit(1);
  }
  if (g_trace)
    std::printf("  stop at %.2f s, text after %.0f ms\n%s",
                std::chrono::duration<double>(stop - began).count(), ms, trace.c_str());
  return {ms, runs.load()};
}

// The setting off: the whole recording in one go at the stop.
Timing dictate_whole(hq::Transcriber& transcriber, const std::vector<int16_t>& recording) {
  const auto stop = Clock::now();
  const auto text = transcriber.transcribe(recording, kLanguage);
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - stop).count();
  if (!text) {
    std::fprintf(stderr, "bench_live: %s\n", text.error().c_str());
    std::exit(1);
  }
  return {ms, 1};
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

struct ScratchDir {
  fs::path path = fs::temp_directory_path() / ("hq-bench-live-" + std::to_string(::getpid()));
  ScratchDir() { fs::create_directories(path); }
  ~ScratchDir() {
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
};

int usage() {
  std::fprintf(
      stderr, "usage: bench_live [--runs N] [--lengths 5,20,90] [--model SIZE[-q5_0]] [--trace]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 5;
  std::vector<double> lengths = {5, 20, 90};
  std::string size = "tiny";
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--model" && i + 1 < argc) {
      size = argv[++i];
    } else if (arg == "--runs" && i + 1 < argc) {
      runs = std::max(1, std::atoi(argv[++i]));
    } else if (arg == "--trace") {
      g_trace = true;
    } else if (arg == "--lengths" && i + 1 < argc) {
      lengths.clear();
      for (std::string_view list = argv[++i]; !list.empty();) {
        const size_t comma = std::min(list.find(','), list.size());
        lengths.push_back(std::atof(std::string(list.substr(0, comma)).c_str()));
        list.remove_prefix(std::min(comma + 1, list.size()));
      }
    } else {
      return usage();
    }
  }

  hq::install_engine_log();
  const ScratchDir scratch;
  const auto began = Clock::now();
  const bool q5_0 = size.ends_with("-q5_0");
  const std::string shape = q5_0 ? size.substr(0, size.size() - 5) : size;
  const auto dims = hq::test_model::real_dims(shape);
  if (!dims) return usage();
  const fs::path model = scratch.path / ("ggml-" + size + "-any-prompt.bin");
  // English-only where the size has such a model (large-v3 and turbo have none).
  hq::test_model::ModelSpec spec{hq::test_model::Weights::rigged, kRiggedText, !dims->v3_vocabulary,
                                 dims, 1};
  spec.any_prompt = true;
  spec.q5_0 = q5_0;
  std::printf("model: %s shapes%s\n", shape.c_str(), q5_0 ? ", Q5_0" : "");
  if (const hq::Status written = hq::test_model::write_model(spec, model); !written) {
    std::fprintf(stderr, "bench_live: cannot write the model: %s\n", written.error().c_str());
    return 1;
  }
  hq::Transcriber transcriber;
  if (const hq::Status loaded = transcriber.ensure_loaded(model.string()); !loaded) {
    std::fprintf(stderr, "bench_live: %s\n", loaded.error().c_str());
    return 1;
  }

  std::vector<std::vector<int16_t>> phrases;
  std::string read_aloud;  // every phrase, without the punctuation that would make pauses
  for (const std::string& phrase : kPhrases) {
    phrases.push_back(speak(scratch.path, phrase, 160));
    for (const char c : phrase)
      if (c != '.' && c != ',' && c != '?') read_aloud += c;
    read_aloud += ' ';
  }
  std::vector<int16_t> continuous;
  while (double(continuous.size()) / kRate < *std::max_element(lengths.begin(), lengths.end())) {
    const auto more = speak(scratch.path, read_aloud, 160);
    continuous.insert(continuous.end(), more.begin(), more.end());
  }
  // The first run on a fresh state is slower: keep it out of the figures.
  (void)transcriber.transcribe(phrases[0], kLanguage);

  struct Scenario {
    std::string name;
    std::vector<int16_t> recording;
  };
  std::printf("%-44s %10s %10s %8s %6s\n", "dictation", "off ms", "on ms", "on/off", "runs");
  for (const double secs : lengths) {
    std::vector<Scenario> scenarios;
    scenarios.push_back({"pauses, stop after the last word", phrases_for(phrases, secs)});
    scenarios.push_back({"pauses, then 1 s of silence", scenarios[0].recording});
    append_silence(scenarios.back().recording, 1.0);
    scenarios.push_back(
        {"continuous read",
         std::vector<int16_t>(continuous.begin(), continuous.begin() + size_t(secs * kRate))});
    for (const Scenario& scenario : scenarios) {
      std::vector<double> off, on;
      int live_runs = 0;
      for (int run = 0; run < runs; ++run) {
        // In turns, so that neither setting always meets the machine in the same state.
        if (run % 2 == 0) off.push_back(dictate_whole(transcriber, scenario.recording).ms);
        const Timing live = dictate_live(transcriber, scenario.recording);
        on.push_back(live.ms);
        live_runs = live.runs;
        if (run % 2 == 1) off.push_back(dictate_whole(transcriber, scenario.recording).ms);
      }
      const double off_ms = median(off), on_ms = median(on);
      char label[64];
      std::snprintf(label, sizeof label, "%4.1f s %s", double(scenario.recording.size()) / kRate,
                    scenario.name.c_str());
      std::printf("%-44s %10.0f %10.0f %8.2f %6d\n", label, off_ms, on_ms, on_ms / off_ms,
                  live_runs);
      std::fflush(stdout);
    }
  }
  std::printf("medians of %d; took %.0f s\n", runs,
              std::chrono::duration<double>(Clock::now() - began).count());
  return 0;
}
