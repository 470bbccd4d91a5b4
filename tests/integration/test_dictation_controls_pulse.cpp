// Microphone choice and sound cues on a private PulseAudio server: two virtual microphones
// fed with different tones (told apart by pitch, not by name), and the cues reaching the sink.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cmath>
#include <thread>

#include "audio/capture.h"
#include "audio/sound_cues.h"
#include "platform/linux/canberra_sound_cues.h"
#include "platform/linux/pulse_audio_backend.h"
#include "support/pulse_server.h"
#include "support/temp_dir.h"

namespace hq {
namespace {

using namespace std::chrono_literals;
using testing::run_command;
using testing::shell_quote;

// Pitch of a 16 kHz recording from its zero crossings, skipping the first `skip` samples.
double pitch_hz(const std::vector<int16_t>& samples, size_t skip = 3200) {
  size_t crossings = 0;
  for (size_t i = skip + 1; i < samples.size(); ++i)
    if ((samples[i - 1] < 0) != (samples[i] < 0)) ++crossings;
  if (samples.size() <= skip + 1) return 0;
  return crossings / 2.0 / ((samples.size() - skip) / 16000.0);
}

int peak(const std::vector<int16_t>& samples) {
  int p = 0;
  for (int16_t s : samples) p = std::max(p, std::abs(int{s}));
  return p;
}

std::vector<int16_t> record(AudioBackend& backend, std::optional<std::string> device,
                            std::chrono::milliseconds length,
                            std::optional<InputDeviceInfo>* unavailable = nullptr) {
  auto handle = start_capture(backend, 10, device);
  if (!handle) return {};
  if (unavailable) *unavailable = handle.value()->unavailable_device();
  std::this_thread::sleep_for(length);
  return handle.value()->stop_and_get_samples();
}

class ControlsWithPulse : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.start("s16le", 48000, 1));
    // A second microphone: its own null sink, remapped like the first.
    bool ok = false;
    second_module_ = run_command(
        "pactl load-module module-null-sink sink_name=hq_speaker2 rate=48000 channels=1 "
        "sink_properties=device.description=hq_speaker2 && "
        "pactl load-module module-remap-source source_name=hq_mic2 master=hq_speaker2.monitor "
        R"(channels=1 "source_properties=\"device.description='Second microphone'\"")",
        &ok);
    ASSERT_TRUE(ok) << second_module_;
    second_module_ = second_module_.substr(second_module_.find('\n') + 1);
    while (!second_module_.empty() && second_module_.back() == '\n') second_module_.pop_back();
    // Like the first sink, the second renders in small blocks only while a low-latency stream
    // plays into it, and its source needs a moment before it delivers.
    background(
        "pacat --playback --raw --latency-msec=20 --format=s16le --rate=48000 --channels=1 "
        "-d hq_speaker2 </dev/zero");
    for (int i = 0; i < 30; ++i) {
      bool delivered = false;
      const std::string bytes = run_command(
          "timeout 0.5 parec -d hq_mic2 --raw --format=s16le --rate=16000 --channels=1 | wc -c",
          &delivered);
      if (std::atoi(bytes.c_str()) > 0) break;
    }
  }

  void background(const std::string& command) {
    std::string pid = run_command(command + " >/dev/null 2>&1 & echo $!");
    while (!pid.empty() && pid.back() == '\n') pid.pop_back();
    players_.push_back(pid);
  }

  void TearDown() override {
    for (const std::string& pid : players_) run_command("kill " + pid + " 2>/dev/null");
  }

  // Plays a tone into `sink` in the background for a few seconds.
  void play_tone(const std::string& sink, int hz) {
    const auto wav = folder_.path() / (sink + ".wav");
    bool ok = false;
    run_command("sox -n -r 48000 -c 1 -b 16 " + shell_quote(wav) + " synth 8 sine " +
                    std::to_string(hz) + " vol 0.5",
                &ok);
    ASSERT_TRUE(ok);
    std::string pid =
        run_command("paplay -d " + sink + " " + shell_quote(wav) + " >/dev/null 2>&1 & echo $!");
    while (!pid.empty() && pid.back() == '\n') pid.pop_back();
    players_.push_back(pid);
  }

  testing::TempDir folder_;
  testing::PulseServer server_;
  std::string second_module_;
  std::vector<std::string> players_;
};

TEST_F(ControlsWithPulse, ListsTheMicrophonesWithoutMonitorsAndCapturesTheChosenOne) {
  auto backend = make_pulse_audio_backend();
  auto listed = backend->list_input_devices();
  ASSERT_TRUE(listed) << listed.error();
  std::vector<std::string> seen;
  for (const auto& d : listed.value())
    seen.push_back(d.id + "|" + d.name + "|" + (d.is_default ? "default" : ""));
  EXPECT_EQ(seen,
            (std::vector<std::string>{"hq_mic|hq_mic|default", "hq_mic2|Second microphone|"}));

  play_tone("hq_speaker", 440);
  play_tone("hq_speaker2", 1250);
  std::this_thread::sleep_for(300ms);
  const auto chosen = record(*backend, "hq_mic2", 1500ms);
  const auto by_default = record(*backend, std::nullopt, 1500ms);
  ASSERT_GT(chosen.size(), 16000u);
  ASSERT_GT(by_default.size(), 16000u);
  EXPECT_NEAR(pitch_hz(chosen), 1250, 60);
  EXPECT_NEAR(pitch_hz(by_default), 440, 40);

  // Unplugged: the default microphone records, and the capture says which one was missing.
  ASSERT_EQ(std::system(("pactl unload-module " + second_module_).c_str()), 0);
  std::optional<InputDeviceInfo> unavailable;
  const auto fallback = record(*backend, "hq_mic2", 1500ms, &unavailable);
  ASSERT_TRUE(unavailable);
  EXPECT_EQ(unavailable->id, "hq_mic2");
  EXPECT_NEAR(pitch_hz(fallback), 440, 40);
}

TEST_F(ControlsWithPulse, CuesReachTheSoundServer) {
  auto backend = make_pulse_audio_backend();
  const std::filesystem::path sounds = std::filesystem::path(HQ_BINARY_DIR) / "src" / "sounds";
  ASSERT_TRUE(std::filesystem::exists(sounds / sound_cue_file(SoundCue::Start)));
  // The default microphone hears the default sink, where the cues play.
  const auto silence = record(*backend, std::nullopt, 800ms);
  EXPECT_LT(peak(silence), 50);

  auto cues = make_canberra_sound_cues();
  for (SoundCue cue : {SoundCue::Start, SoundCue::Stop, SoundCue::Cancel}) {
    auto handle = start_capture(*backend, 10);
    ASSERT_TRUE(handle);
    std::this_thread::sleep_for(200ms);
    cues->play(cue, sounds / sound_cue_file(cue));
    std::this_thread::sleep_for(800ms);
    const auto heard = handle.value()->stop_and_get_samples();
    EXPECT_GT(peak(heard), 1500) << sound_cue_file(cue);
    EXPECT_LT(peak(heard), 16000) << "a cue is meant to be quiet";
  }
}

}  // namespace
}  // namespace hq
