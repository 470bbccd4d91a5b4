// Start-of-capture delay with and without the start cue, on a private PulseAudio server whose
// default microphone hears a steady tone: the time from the start of a recording to the first
// captured block that carries the tone, with the cue queued first (as a dictation does) and
// without it. Also how loud the start cue arrives in the recording on this loopback rig, where
// the microphone hears the speaker directly.
//   build/bench/bench_controls
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <thread>
#include <vector>

#include "audio/capture.h"
#include "audio/sound_cues.h"
#include "platform/linux/canberra_sound_cues.h"
#include "platform/linux/pulse_audio_backend.h"
#include "support/pulse_server.h"
#include "support/temp_dir.h"

using namespace std::chrono;
using namespace std::chrono_literals;

namespace {

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main() {
  hq::testing::TempDir folder;
  hq::testing::PulseServer server;
  if (!server.start("s16le", 48000, 1)) {
    std::fprintf(stderr, "no PulseAudio server\n");
    return 1;
  }
  const auto tone = folder.path() / "tone.wav";
  hq::testing::run_command("sox -n -r 48000 -c 1 -b 16 " + tone.string() +
                           " synth 60 sine 300 vol 0.3");
  std::string player = hq::testing::run_command("paplay -d hq_speaker " + tone.string() +
                                                " >/dev/null 2>&1 & echo $!");
  std::this_thread::sleep_for(500ms);

  const std::filesystem::path sounds = std::filesystem::path(HQ_BINARY_DIR) / "src" / "sounds";
  auto backend = hq::make_pulse_audio_backend();
  auto cues = hq::make_canberra_sound_cues();
  cues->play(hq::SoundCue::Stop, sounds / "hushquill-stop.wav");  // opens the context once
  std::this_thread::sleep_for(500ms);

  std::vector<double> with_cue, without_cue, call_with_cue, call_without_cue;
  for (int run = 0; run < 20; ++run) {
    const bool cue = run % 2 == 0;
    const auto t0 = steady_clock::now();
    if (cue) cues->play(hq::SoundCue::Start, sounds / "hushquill-start.wav");
    auto handle = hq::start_capture(*backend, 10);
    const double call_ms = duration<double, std::milli>(steady_clock::now() - t0).count();
    if (!handle) return 1;
    while (handle.value()->get_level() <= 0.0f && steady_clock::now() - t0 < 3s)
      std::this_thread::sleep_for(200us);
    const double first_ms = duration<double, std::milli>(steady_clock::now() - t0).count();
    handle.value()->stop();
    (cue ? with_cue : without_cue).push_back(first_ms);
    (cue ? call_with_cue : call_without_cue).push_back(call_ms);
    std::this_thread::sleep_for(400ms);
  }
  hq::testing::run_command("kill " + player);
  std::printf("start_capture call:        %.2f ms median without the cue, %.2f ms with it\n",
              median(call_without_cue), median(call_with_cue));
  std::printf(
      "start to first audio block: %.1f ms median without the cue, %.1f ms with it "
      "(difference %.1f ms)\n",
      median(without_cue), median(with_cue), median(with_cue) - median(without_cue));

  // The loopback rig: how much of the start cue lands in the first second of the recording.
  std::this_thread::sleep_for(500ms);
  cues->play(hq::SoundCue::Start, sounds / "hushquill-start.wav");
  auto handle = hq::start_capture(*backend, 10);
  std::this_thread::sleep_for(1000ms);
  const std::vector<int16_t> heard = handle.value()->stop_and_get_samples();
  int peak = 0;
  size_t last_loud = 0;
  for (size_t i = 0; i < heard.size(); ++i) {
    peak = std::max(peak, std::abs(int{heard[i]}));
    if (std::abs(int{heard[i]}) > 300) last_loud = i;
  }
  std::printf(
      "start cue inside a loopback recording: peak %d (%.1f dBFS), audible for the first "
      "%.0f ms\n",
      peak, 20 * std::log10(std::max(peak, 1) / 32767.0), last_loud / 16.0);
  return 0;
}
