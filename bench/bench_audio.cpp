// Sample conditioning costs: the per-block work on the audio thread, and the final conversion of
// a two-minute recording beside a plain copy of the same buffer; voice activity per second.
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <cmath>
#include <vector>

#include "audio/conditioning.h"
#include "audio/voice_activity.h"

namespace {

std::vector<float> tone(size_t count, uint32_t rate) {
  std::vector<float> x(count);
  for (size_t i = 0; i < count; ++i) {
    x[i] = 0.4f * std::sin(6.2831853f * 220.0f * static_cast<float>(i) / rate) +
           0.1f * std::sin(6.2831853f * 3100.0f * static_cast<float>(i) / rate);
  }
  return x;
}

// 10 ms of stereo at 48 kHz, as the audio callback hands it over.
void BM_ProcessSamples_10msStereo48k(benchmark::State& state) {
  const std::vector<float> block = tone(960, 48000);
  const uint64_t cap = 48000ull * 120;
  hq::SampleBuffer samples;
  samples.data.reserve(cap);
  hq::LevelCell level;
  for (auto _ : state) {
    hq::process_samples(block, 2, samples, level, cap);
    if (samples.data.size() + 480 > cap) samples.data.clear();  // keep measuring the append
  }
  benchmark::DoNotOptimize(level.value);
}
BENCHMARK(BM_ProcessSamples_10msStereo48k)->Repetitions(10)->ReportAggregatesOnly(true);

void BM_FinalConversion_120s(benchmark::State& state) {
  const auto rate = static_cast<uint32_t>(state.range(0));
  const std::vector<float> recording = tone(size_t{rate} * 120, rate);
  for (auto _ : state) {
    std::vector<int16_t> out = hq::to_16khz_i16(recording, rate);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(recording.size() * sizeof(float)));
}
BENCHMARK(BM_FinalConversion_120s)
    ->Arg(48000)
    ->Arg(44100)
    ->Arg(16000)
    ->Unit(benchmark::kMillisecond);

// The yardstick: copying the same 120 s at 48 kHz.
void BM_PlainCopy_120s48k(benchmark::State& state) {
  const std::vector<float> recording = tone(48000 * 120, 48000);
  for (auto _ : state) {
    std::vector<float> copy(recording);
    benchmark::DoNotOptimize(copy.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(recording.size() * sizeof(float)));
}
BENCHMARK(BM_PlainCopy_120s48k)->Unit(benchmark::kMillisecond);

// Voice activity over one second of 16 kHz audio, fed in 10-ms pieces as a capture delivers it.
void BM_VoiceActivity_1s(benchmark::State& state) {
  const std::vector<float> second = tone(16000, 16000);
  hq::VoiceActivityDetector detector;
  for (auto _ : state) {
    for (size_t at = 0; at < second.size(); at += 160)
      benchmark::DoNotOptimize(detector.feed(std::span<const float>(second.data() + at, 160)));
  }
  state.SetLabel("per second of audio");
}
BENCHMARK(BM_VoiceActivity_1s)->Unit(benchmark::kMicrosecond);

// A 900-second recording at 48 kHz stereo through the capture's own steps: the buffer reserved
// for the whole limit, every 10-ms block conditioned into it, then the final conversion. Run it
// alone (--benchmark_filter=Recording900s) so the peak resident size is this recording's.
void BM_Recording900s48k_PeakMemory(benchmark::State& state) {
  const std::vector<float> block = tone(960, 48000);
  const uint64_t cap = 48000ull * (900 + 1);
  for (auto _ : state) {
    hq::SampleBuffer samples;
    samples.data.reserve(cap);
    hq::LevelCell level;
    for (int i = 0; i < 90000; ++i) hq::process_samples(block, 2, samples, level, cap);
    std::vector<int16_t> out = hq::to_16khz_i16(samples.data, 48000);
    benchmark::DoNotOptimize(out.data());
    state.counters["samples_MB"] = double(samples.data.size() * sizeof(float) + out.size() * 2) / 1e6;
  }
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
#if defined(__APPLE__)
  state.counters["peak_rss_MB"] = double(usage.ru_maxrss) / 1e6;  // bytes there
#else
  state.counters["peak_rss_MB"] = double(usage.ru_maxrss) / 1e3;  // kilobytes here
#endif
}
BENCHMARK(BM_Recording900s48k_PeakMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
