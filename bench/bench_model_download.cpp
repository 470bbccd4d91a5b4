// Model download over loopback: our transfer beside `curl -o` of the same 200 MB file from the
// same server, the process's peak memory growth during a transfer, and the progress reports made.
//
//   bench_model_download [--benchmark_repetitions=N]
//
// The server sends the file with sendfile, so the clients, not the server, set the pace.

#include <benchmark/benchmark.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "models/catalogue.h"
#include "models/download.h"
#include "models/sha1.h"
#include "support/model_server.h"

namespace fs = std::filesystem;

namespace {

constexpr std::uintmax_t kFileBytes = 200ull * 1024 * 1024;

struct Fixture {
  Fixture() {
    char pattern[] = "/tmp/hq-bench-download-XXXXXX";
    root = ::mkdtemp(pattern);
    ::setenv("HUSHQUILL_CONFIG_DIR", (root / "config").c_str(), 1);
    source = root / "source.bin";
    {
      std::ofstream out(source, std::ios::binary);
      std::vector<char> block(1 << 20);
      for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 7919 >> 3);
      for (std::uintmax_t done = 0; done < kFileBytes; done += block.size())
        out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
    sha1 = hq::sha1_of_file(source).value();
    server = std::make_unique<hq::testing::ModelServer>(
        std::vector<std::string>{"--file", source.string()});
    ::setenv("HUSHQUILL_MODEL_BASE_URL", server->base("file").c_str(), 1);
  }
  ~Fixture() {
    server.reset();
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }

  fs::path root, source;
  std::string sha1;
  std::unique_ptr<hq::testing::ModelServer> server;
  // Counts progress reports and keeps nothing, so the memory figure is the transfer's own.
  std::atomic<long> progress_events{0};
  hq::CancelToken never_cancelled;
};

Fixture& fixture() {
  static Fixture instance;
  return instance;
}

// Resident and peak resident set in KiB, from /proc/self/status.
long status_kib(const std::string& key) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind(key + ":", 0) == 0) return std::stol(line.substr(key.size() + 1));
  return -1;
}

// Makes the peak resident set start again from the current one.
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

double hushquill_rate = 0, curl_rate = 0;

void BM_HushquillDownload(benchmark::State& state) {
  Fixture& f = fixture();
  const fs::path target = hq::models_dir() / hq::model_file_name("medium");
  long worst_growth_kib = 0;
  long peak_kib = 0;
  long events = 0;
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove(target);
    f.progress_events = 0;
    reset_peak();
    const long before = status_kib("VmRSS");
    state.ResumeTiming();

    // The source is no model: its size and digest are checked as a model's would be.
    const hq::Status result = hq::fetch_model(
        hq::models_dir(), "medium", [&f](std::uint32_t, std::uint64_t, std::uint64_t) { ++f.progress_events; },
        f.never_cancelled, {.expected = hq::ExpectedFile{kFileBytes, f.sha1, false}});

    state.PauseTiming();
    if (!result) state.SkipWithError(result.error().c_str());
    if (fs::file_size(target) != kFileBytes) state.SkipWithError("short file");
    const long peak = status_kib("VmHWM");
    worst_growth_kib = std::max(worst_growth_kib, peak - before);
    peak_kib = std::max(peak_kib, peak);
    events = f.progress_events;
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileBytes));
  state.counters["peak_growth_MiB"] = static_cast<double>(worst_growth_kib) / 1024.0;
  state.counters["peak_rss_MiB"] = static_cast<double>(peak_kib) / 1024.0;
  state.counters["progress_events"] = static_cast<double>(events);
}

void BM_CurlDownload(benchmark::State& state) {
  Fixture& f = fixture();
  const fs::path target = f.root / "curl.bin";
  const std::string url = f.server->base("file") + "/ggml-medium.bin";
  for (auto _ : state) {
    std::vector<std::string> args = {"curl", "-s", "-o", target.string(), url};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    int status = 0;
    if (posix_spawnp(&pid, "curl", nullptr, nullptr, argv.data(), environ) != 0 ||
        ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
      state.SkipWithError("curl failed");
    state.PauseTiming();
    if (fs::file_size(target) != kFileBytes) state.SkipWithError("short file");
    fs::remove(target);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileBytes));
}

// Records the mean rate of each benchmark for the closing comparison.
class RateReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.error_occurred || run.run_type != Run::RT_Iteration) continue;
      const auto rate = run.counters.find("bytes_per_second");
      if (rate == run.counters.end()) continue;
      double& slot = run.benchmark_name().rfind("BM_Hushquill", 0) == 0 ? hushquill_rate
                                                                         : curl_rate;
      sums_[&slot] += rate->second.value;
      counts_[&slot] += 1;
      slot = sums_[&slot] / counts_[&slot];
    }
    ConsoleReporter::ReportRuns(runs);
  }

 private:
  std::map<double*, double> sums_;
  std::map<double*, int> counts_;
};

}  // namespace

void Options(benchmark::internal::Benchmark* b) {
  b->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(3);
}

// Interleaved so both clients see the same machine load.
BENCHMARK(BM_HushquillDownload)->Apply(Options);
BENCHMARK(BM_CurlDownload)->Apply(Options);
BENCHMARK(BM_HushquillDownload)->Apply(Options);
BENCHMARK(BM_CurlDownload)->Apply(Options);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RateReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  if (hushquill_rate > 0 && curl_rate > 0) {
    std::printf("\nloopback, %llu MiB: hushquill %.0f MiB/s, curl -o %.0f MiB/s, ratio %.2f\n",
                static_cast<unsigned long long>(kFileBytes >> 20), hushquill_rate / (1 << 20),
                curl_rate / (1 << 20), hushquill_rate / curl_rate);
  }
  benchmark::Shutdown();
  return 0;
}
