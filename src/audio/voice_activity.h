#pragma once
// Voice activity on the 16 kHz mono stream, analysed as it arrives in 20-ms frames: which frames
// hold speech, measured against a noise floor that follows the room, with a hangover so that the
// pauses between words stay inside one stretch of speech. Positions are 16-kHz sample indexes
// counted from the first sample fed, so callers can cut the recording at them.

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace hq {

struct VoiceActivityConfig {
  // A frame is voiced when its speech bands stand, on average, this far above the noise floor.
  float threshold_db = 3.0f;
  // Voiced frames in a row needed before a stretch of speech begins (a click or a knock is
  // shorter).
  uint32_t onset_ms = 60;
  // Non-speech shorter than this stays inside the stretch of speech.
  uint32_t hangover_ms = 400;
};

// One analysed frame, [begin, end) in samples.
struct VoiceFrame {
  uint64_t begin = 0;
  uint64_t end = 0;
  bool voiced = false;  // the frame on its own looks like speech
  bool speech = false;  // inside a stretch of speech as known when the frame was analysed
};

// A stretch of speech, [begin, end): from its first voiced frame to the end of its last one.
struct SpeechRegion {
  uint64_t begin = 0;
  uint64_t end = 0;
};

class VoiceActivityDetector {
 public:
  static constexpr uint32_t kSampleRate = 16000;
  static constexpr uint32_t kFrameSamples = 320;  // 20 ms

  explicit VoiceActivityDetector(VoiceActivityConfig config = {});

  // Feeds the next samples of the stream (full scale ±1.0, or 16-bit) and returns the frames
  // they completed, in order. A partial frame waits for the next call.
  std::vector<VoiceFrame> feed(std::span<const float> samples);
  std::vector<VoiceFrame> feed(std::span<const int16_t> samples);

  // Samples analysed so far: the end of the last completed frame.
  uint64_t samples_analysed() const { return analysed_; }
  // Whether any stretch of speech has begun.
  bool speech_heard() const { return !regions_.empty(); }
  // Whether the latest stretch of speech is still open (within its hangover).
  bool in_speech() const { return open_; }
  // How long the stream has been without speech, up to the last analysed frame: since the end of
  // the last stretch's last voiced frame, or since the start when no speech has been heard.
  uint64_t non_speech_samples() const;
  double non_speech_secs() const { return double(non_speech_samples()) / kSampleRate; }
  // Every stretch of speech so far; the last one grows while in_speech().
  const std::vector<SpeechRegion>& regions() const { return regions_; }

 private:
  static constexpr size_t kBands = 5;

  struct Biquad {
    float b0 = 0, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
    float z1 = 0, z2 = 0;
    float step(float x);
  };

  VoiceFrame analyse_frame();

  VoiceActivityConfig config_;
  uint32_t onset_frames_;
  uint32_t hangover_frames_;
  std::array<Biquad, kBands> filters_;
  std::array<double, kBands> band_energy_{};  // of the frame being filled
  std::array<double, kBands> noise_floor_{};
  bool floor_known_ = false;
  uint32_t filled_ = 0;  // samples of the frame being filled
  uint64_t analysed_ = 0;
  uint32_t voiced_run_ = 0;    // voiced frames in a row, ending at the last frame
  uint32_t unvoiced_run_ = 0;  // unvoiced frames in a row, ending at the last frame
  uint64_t last_voiced_end_ = 0;
  bool open_ = false;
  std::vector<SpeechRegion> regions_;
};

// Seconds of speech in a whole 16 kHz recording: the stretches of speech the detector finds,
// added up. The pauses inside a stretch count (they belong to talking), the silence before,
// between and after the stretches does not.
double speech_secs(std::span<const int16_t> samples);

}  // namespace hq
