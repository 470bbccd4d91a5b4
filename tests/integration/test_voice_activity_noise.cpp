// Voice activity on spoken phrases (espeak-ng) with known gaps, mixed with white, pink and brown
// noise (sox) at 20 down to 5 dB signal-to-noise: the stretches of speech found must match the
// known ones within 100 ms at 10 dB and above; noise alone and silence hold no speech. The whole
// table is printed, 5 dB included.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "audio/voice_activity.h"
#include "support/files.h"
#include "support/pulse_server.h"
#include "support/temp_dir.h"

namespace hq {
namespace {

using testing::run_command;
using testing::shell_quote;

// Lays synthesized phrases between stretches of zeros, recording where each one lands, then adds
// scaled noise to a copy of that scene and runs a new detector over the mix. All positions are
// sample indices at the detector's rate, so known and found regions compare directly. The scene
// and the temporary folder are made once for the suite; the tests only read the scene, while the
// noise files go into the folder. Failures of the outside tools surface as size checks in the
// tests, not in the helpers.
constexpr uint64_t kRate = VoiceActivityDetector::kSampleRate;
constexpr uint64_t kTolerance = kRate / 10;  // 100 ms

struct Scene {
  std::vector<float> speech;        // clean, with the gaps
  std::vector<SpeechRegion> known;  // where the phrases are
};

// Full positive scale becomes exactly 1.0; the lowest value, -32768, lands a hair below -1.
std::vector<float> to_floats(const std::vector<int16_t>& samples) {
  std::vector<float> x(samples.size());
  for (size_t i = 0; i < x.size(); ++i) x[i] = samples[i] / 32767.0f;
  return x;
}

// The phrase without espeak-ng's own leading and trailing silence: from the first to the last
// 10-ms block whose RMS is within 40 dB of the loudest block.
std::vector<float> trim(const std::vector<float>& x) {
  constexpr size_t kBlock = kRate / 100;
  // Integer division drops a trailing partial block, so up to 10 ms at the very end is never kept.
  std::vector<double> rms(x.size() / kBlock);
  for (size_t j = 0; j < rms.size(); ++j) {
    double sum = 0;
    for (size_t i = 0; i < kBlock; ++i) sum += double(x[j * kBlock + i]) * x[j * kBlock + i];
    rms[j] = std::sqrt(sum / kBlock);
  }
  const double loudest = *std::max_element(rms.begin(), rms.end());
  // 40 dB is a factor of 100 in amplitude, hence loudest / 100. Neither loop needs a bounds check:
  // the loudest block itself passes the test and stops both.
  size_t first = 0, last = rms.size() - 1;
  while (rms[first] < loudest / 100) ++first;
  while (rms[last] < loudest / 100) --last;
  // The end is exclusive, hence last + 1: with first = 3 and last = 9, blocks 3 to 9 are kept
  // whole.
  return {x.begin() + first * kBlock, x.begin() + (last + 1) * kBlock};
}

Scene make_scene(const std::filesystem::path& folder) {
  const char* phrases[] = {"the quick brown fox jumps over the lazy dog",
                           "please send the quarterly report to my office before friday",
                           "voice activity detection finds where people speak"};
  const double gaps_secs[] = {1.0, 1.2, 1.5, 1.0};  // before each phrase, and after the last
  Scene scene;
  for (size_t p = 0; p < 3; ++p) {
    // The gap goes in first, so the size of the scene afterwards is the start of the phrase.
    scene.speech.resize(scene.speech.size() + size_t(gaps_secs[p] * kRate), 0.0f);
    const auto sub = folder / ("phrase" + std::to_string(p));
    std::filesystem::create_directories(sub);
    const std::vector<float> phrase =
        trim(to_floats(testing::make_speech(sub, phrases[p]).samples));
    // Must come before the insert, since both ends are worked out from the size before the phrase
    // is added.
    scene.known.push_back({scene.speech.size(), scene.speech.size() + phrase.size()});
    scene.speech.insert(scene.speech.end(), phrase.begin(), phrase.end());
  }
  scene.speech.resize(scene.speech.size() + size_t(gaps_secs[3] * kRate), 0.0f);
  return scene;
}

// Gives exactly `count` samples, or fewer if sox fails, which callers must check. The extra 0.1 s
// asked of sox covers rounding of the duration, and the surplus is cut off. The rate in the
// command is a literal and has to agree with kRate.
std::vector<float> make_noise(const std::filesystem::path& folder, const std::string& colour,
                              size_t count) {
  const auto raw = folder / (colour + ".raw");
  bool ok = false;
  // -R: the same noise on every run.
  run_command("sox -R -n -r 16000 -c 1 -b 16 -e signed -t raw " + shell_quote(raw) + " synth " +
                  std::to_string(double(count) / kRate + 0.1) + " " + colour + "noise vol 0.5",
              &ok);
  std::vector<int16_t> samples;
  if (ok) {
    const std::string bytes = testing::read_file(raw);
    samples.resize(std::min(bytes.size() / 2, count));
    std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
  }
  return to_floats(samples);
}

double mean_square(const float* x, size_t n) {
  double sum = 0;
  for (size_t i = 0; i < n; ++i) sum += double(x[i]) * x[i];
  return n ? sum / n : 0;
}

// Fed in uneven pieces, as a capture delivers them.
std::vector<SpeechRegion> detect(const std::vector<float>& x) {
  // A new detector for each signal, so nothing learned from one mix carries into the next.
  VoiceActivityDetector detector;
  // For 3000 samples the pieces are 700, 1333, 700 and 267.
  size_t at = 0, piece = 700;
  while (at < x.size()) {
    const size_t n = std::min(piece, x.size() - at);
    detector.feed(std::span<const float>(x.data() + at, n));
    at += n;
    piece = piece == 700 ? 1333 : 700;
  }
  return detector.regions();
}

// The operands are unsigned, so a plain a - b would wrap around when a region comes early.
uint64_t distance(uint64_t a, uint64_t b) {
  return a > b ? a - b : b - a;
}

class VoiceActivityNoise : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = new testing::TempDir;
    scene_ = new Scene(make_scene(folder_->path()));
  }
  static void TearDownTestSuite() {
    delete scene_;
    delete folder_;
  }
  static testing::TempDir* folder_;
  static Scene* scene_;
};
testing::TempDir* VoiceActivityNoise::folder_ = nullptr;
Scene* VoiceActivityNoise::scene_ = nullptr;

TEST_F(VoiceActivityNoise, SpeechRegionsMatchWithinATenthOfASecondDownToTenDb) {
  const Scene& scene = *scene_;
  ASSERT_EQ(scene.known.size(), 3u);
  ASSERT_GT(scene.known[0].end - scene.known[0].begin, kRate) << "espeak-ng or sox failed";
  double speech_power = 0;
  size_t speech_samples = 0;
  for (const SpeechRegion& r : scene.known) {
    // Multiplying by the length turns the mean back into a sum of squares, so long phrases weigh
    // more. The gaps are left out: their zeros would lower the speech power and make the noise
    // weaker than the stated ratio.
    speech_power += mean_square(&scene.speech[r.begin], r.end - r.begin) * double(r.end - r.begin);
    speech_samples += r.end - r.begin;
  }
  speech_power /= double(speech_samples);

  std::printf("noise  SNR  regions  worst start  worst end (ms; %zu phrases)\n",
              scene.known.size());
  for (const std::string colour : {"white", "pink", "brown"}) {
    const std::vector<float> noise = make_noise(folder_->path(), colour, scene.speech.size());
    ASSERT_EQ(noise.size(), scene.speech.size()) << "sox failed";
    const double noise_power = mean_square(noise.data(), noise.size());
    for (const double snr_db : {20.0, 15.0, 10.0, 5.0}) {
      // The ratio is one of powers, and the square root turns it into an amplitude factor. With
      // equal powers, 20 dB gives 0.1 and 10 dB about 0.316.
      const float gain = float(std::sqrt(speech_power / noise_power / std::pow(10.0, snr_db / 10)));
      std::vector<float> mix(scene.speech);
      for (size_t i = 0; i < mix.size(); ++i) mix[i] += gain * noise[i];
      const std::vector<SpeechRegion> found = detect(mix);

      uint64_t worst_start = 0, worst_end = 0;
      // Regions are paired by index, which means something only when the counts agree; otherwise
      // the table shows dashes.
      if (found.size() == scene.known.size()) {
        for (size_t i = 0; i < found.size(); ++i) {
          worst_start = std::max(worst_start, distance(found[i].begin, scene.known[i].begin));
          worst_end = std::max(worst_end, distance(found[i].end, scene.known[i].end));
        }
      }
      // Milliseconds are rounded down, so an error just over the tolerance can still print as 100;
      // the checks below compare samples.
      std::printf(
          "%-5s  %3.0f  %7zu  %11s  %9s\n", colour.c_str(), snr_db, found.size(),
          found.size() == scene.known.size() ? std::to_string(worst_start * 1000 / kRate).c_str()
                                             : "-",
          found.size() == scene.known.size() ? std::to_string(worst_end * 1000 / kRate).c_str()
                                             : "-");
      // Skips the checks only after the row is printed.
      if (snr_db < 10) continue;
      SCOPED_TRACE(colour + " noise at " + std::to_string(int(snr_db)) + " dB");
      // A wrong count ends the whole test here, so later rows are not printed.
      ASSERT_EQ(found.size(), scene.known.size());
      EXPECT_LE(worst_start, kTolerance);
      EXPECT_LE(worst_end, kTolerance);
    }
  }
}

TEST_F(VoiceActivityNoise, NoiseAloneAndSilenceHoldNoSpeech) {
  const size_t count = 10 * kRate;
  for (const std::string colour : {"white", "pink", "brown"}) {
    const std::vector<float> noise = make_noise(folder_->path(), colour, count);
    ASSERT_EQ(noise.size(), count) << "sox failed";
    // The two gains lie about 30 dB apart, so neither faint nor loud steady noise may pass for
    // speech.
    for (const float gain : {0.01f, 0.3f}) {
      std::vector<float> quiet(noise);
      for (float& x : quiet) x *= gain;
      EXPECT_TRUE(detect(quiet).empty()) << colour << " noise at gain " << gain;
    }
  }
  // Exact zeros are a case of their own, which scaled noise does not cover: the signal has no
  // noise floor at all.
  EXPECT_TRUE(detect(std::vector<float>(count, 0.0f)).empty()) << "digital silence";
}

}  // namespace
}  // namespace hq
