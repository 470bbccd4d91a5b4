#include "audio/voice_activity.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace hq {
namespace {

// Octave-wide bands over the range that carries speech. Hum and rumble (the bulk of brown and
// much of pink noise) fall below the first, hiss mostly above the last.
constexpr std::array<float, 5> kBandCentresHz = {250.0f, 500.0f, 1000.0f, 2000.0f, 4000.0f};
constexpr float kBandQ = 1.41f;  // one octave

// About -80 dBFS per band: the floor never sinks below what a microphone can hear.
constexpr double kMinBandEnergy = 1e-8;
// A frame quieter than about -60 dBFS over all bands is never speech, whatever the floor.
constexpr double kMinVoicedEnergy = 1e-6;
// Per-band ratio above the floor, in dB, at which one band stops adding to the evidence: one
// loud band (a whistle, a tap on the desk) must not carry a frame on its own.
constexpr double kMaxBandGainDb = 20.0;
// Share of the threshold that keeps a frame voiced once speech has begun.
constexpr double kHoldFraction = 0.8;
// The first and last frames over the threshold are already well into a word: the faint start of
// a consonant and the fading end of a word lie about this much further out.
constexpr uint64_t kPadSamples = 2 * VoiceActivityDetector::kFrameSamples;

// How the floor follows the bands, per 20-ms frame: it settles on unvoiced frames within about
// 0.2 s, drops quickly to anything quieter, and during speech creeps up by 1 dB a second, so a
// noise that starts and stays is learnt in time instead of being speech for ever.
constexpr double kFloorSettle = 0.1;
constexpr double kFloorDrop = 0.3;
// Speech always has pauses between words; two seconds without a single unvoiced frame is far
// more likely a new steady noise (a fan, a running tap), and the floor climbs 6 dB a second.
const double kFloorCreep = std::pow(10.0, 1.0 / 10.0 / 50.0);
const double kFloorClimb = std::pow(10.0, 6.0 / 10.0 / 50.0);
constexpr uint32_t kLongVoicedRun = 100;

}  // namespace

float VoiceActivityDetector::Biquad::step(float x) {
  // Transposed direct form II.
  const float y = b0 * x + z1;
  z1 = b1 * x - a1 * y + z2;
  z2 = b2 * x - a2 * y;
  return y;
}

VoiceActivityDetector::VoiceActivityDetector(VoiceActivityConfig config)
    : config_(config),
      onset_frames_(std::max<uint32_t>(1, config.onset_ms * kSampleRate / 1000 / kFrameSamples)),
      hangover_frames_(config.hangover_ms * kSampleRate / 1000 / kFrameSamples) {
  // Band-pass filters with 0 dB gain at their centre (the audio cookbook's form).
  for (size_t b = 0; b < kBands; ++b) {
    const double w0 = 2.0 * std::numbers::pi * kBandCentresHz[b] / kSampleRate;
    const double alpha = std::sin(w0) / (2.0 * kBandQ);
    const double a0 = 1.0 + alpha;
    filters_[b].b0 = float(alpha / a0);
    filters_[b].b1 = 0.0f;
    filters_[b].b2 = float(-alpha / a0);
    filters_[b].a1 = float(-2.0 * std::cos(w0) / a0);
    filters_[b].a2 = float((1.0 - alpha) / a0);
  }
}

std::vector<VoiceFrame> VoiceActivityDetector::feed(std::span<const float> samples) {
  std::vector<VoiceFrame> frames;
  for (float x : samples) {
    if (!std::isfinite(x)) x = 0.0f;
    for (size_t b = 0; b < kBands; ++b) {
      const float y = filters_[b].step(x);
      band_energy_[b] += double(y) * y;
    }
    if (++filled_ == kFrameSamples) frames.push_back(analyse_frame());
  }
  return frames;
}

std::vector<VoiceFrame> VoiceActivityDetector::feed(std::span<const int16_t> samples) {
  std::vector<float> floats(samples.size());
  for (size_t i = 0; i < samples.size(); ++i) floats[i] = float(samples[i]) / 32767.0f;
  return feed(floats);
}

VoiceFrame VoiceActivityDetector::analyse_frame() {
  VoiceFrame frame;
  frame.begin = analysed_;
  frame.end = analysed_ + kFrameSamples;
  analysed_ = frame.end;
  filled_ = 0;

  std::array<double, kBands> energy{};
  double total = 0;
  for (size_t b = 0; b < kBands; ++b) {
    energy[b] = band_energy_[b] / kFrameSamples;
    total += energy[b];
    band_energy_[b] = 0;
  }
  // Streams often open with digital silence; the floor is learnt from the first frame that
  // carries sound, not from the zeros before it.
  if (!floor_known_ && total > kMinVoicedEnergy) {
    for (size_t b = 0; b < kBands; ++b) noise_floor_[b] = std::max(energy[b], kMinBandEnergy);
    floor_known_ = true;
  }

  double gain_db = 0;
  for (size_t b = 0; b < kBands; ++b) {
    const double ratio_db =
        10.0 * std::log10(std::max(energy[b], kMinBandEnergy) / noise_floor_[b]);
    gain_db += std::clamp(ratio_db, 0.0, kMaxBandGainDb);
  }
  gain_db /= kBands;
  // Inside speech a weaker frame still counts, so word endings and faint consonants stay in.
  const double threshold = open_ ? config_.threshold_db * kHoldFraction : config_.threshold_db;
  frame.voiced = gain_db > threshold && total > kMinVoicedEnergy;

  for (size_t b = 0; b < kBands; ++b) {
    double& floor = noise_floor_[b];
    if (energy[b] < floor)
      floor += kFloorDrop * (energy[b] - floor);
    else if (frame.voiced)
      floor *= voiced_run_ >= kLongVoicedRun ? kFloorClimb : kFloorCreep;
    else
      floor += kFloorSettle * (energy[b] - floor);
    floor = std::max(floor, kMinBandEnergy);
  }

  if (frame.voiced) {
    ++voiced_run_;
    unvoiced_run_ = 0;
    last_voiced_end_ = frame.end;
    if (!open_ && voiced_run_ >= onset_frames_) {
      const uint64_t onset = frame.end - uint64_t{voiced_run_} * kFrameSamples;
      const uint64_t earliest = regions_.empty() ? 0 : regions_.back().end;
      regions_.push_back({onset - std::min(onset - earliest, kPadSamples), frame.end});
      open_ = true;
    }
  } else {
    voiced_run_ = 0;
    ++unvoiced_run_;
  }
  if (open_) {
    regions_.back().end = std::min(last_voiced_end_ + kPadSamples, frame.end);
    if (unvoiced_run_ >= hangover_frames_) open_ = false;
  }
  frame.speech = open_;
  return frame;
}

uint64_t VoiceActivityDetector::non_speech_samples() const {
  if (regions_.empty()) return analysed_;
  return analysed_ - regions_.back().end;
}

double speech_secs(std::span<const int16_t> samples) {
  VoiceActivityDetector detector;
  // In pieces: the detector converts what it is fed at once, and a recording can be 15 minutes.
  constexpr std::size_t kPiece = VoiceActivityDetector::kSampleRate;
  for (std::size_t at = 0; at < samples.size(); at += kPiece)
    detector.feed(samples.subspan(at, std::min(kPiece, samples.size() - at)));
  uint64_t speech = 0;
  for (const SpeechRegion& region : detector.regions()) speech += region.end - region.begin;
  return double(speech) / VoiceActivityDetector::kSampleRate;
}

}  // namespace hq
