// Writes Hushquill's sound cues: short, quiet two-note chimes as 48 kHz mono 16-bit WAV files.
//   hq_make_sound_cues DIR
// start: a rising fifth; stop: the same falling; cancel (and failure): a low falling fourth.

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <string>
#include <vector>

namespace {

constexpr int kRate = 48000;
constexpr double kPeak = 0.2;  // about -14 dBFS: audible, never startling

struct Note {
  double hz;
  double start_s;
};

// Soft bell-like notes: a sine with a little octave, 4-ms attack, exponential decay and a final
// fade so that nothing clicks.
std::vector<int16_t> chime(const std::vector<Note>& notes, double length_s) {
  const size_t count = static_cast<size_t>(length_s * kRate);
  std::vector<double> mix(count, 0.0);
  for (const Note& note : notes) {
    for (size_t i = static_cast<size_t>(note.start_s * kRate); i < count; ++i) {
      const double t = static_cast<double>(i) / kRate - note.start_s;
      const double envelope = std::min(1.0, t / 0.004) * std::exp(-t / 0.045);
      const double phase = 2 * std::numbers::pi * note.hz * t;
      mix[i] += envelope * (std::sin(phase) + 0.25 * std::sin(2 * phase)) / 1.25;
    }
  }
  std::vector<int16_t> samples(count);
  const size_t fade = kRate / 100;
  for (size_t i = 0; i < count; ++i) {
    const double tail = i + fade > count ? static_cast<double>(count - i) / fade : 1.0;
    samples[i] = static_cast<int16_t>(std::lround(kPeak * 0.75 * mix[i] * tail * 32767));
  }
  return samples;
}

void put_le(std::ofstream& out, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.put(static_cast<char>((value >> (8 * i)) & 0xff));
}

bool write_wav(const std::filesystem::path& file, const std::vector<int16_t>& samples) {
  std::ofstream out(file, std::ios::binary);
  const uint32_t data_bytes = static_cast<uint32_t>(samples.size() * 2);
  out.write("RIFF", 4);
  put_le(out, 36 + data_bytes, 4);
  out.write("WAVEfmt ", 8);
  put_le(out, 16, 4);
  put_le(out, 1, 2);  // PCM
  put_le(out, 1, 2);  // mono
  put_le(out, kRate, 4);
  put_le(out, kRate * 2, 4);
  put_le(out, 2, 2);
  put_le(out, 16, 2);
  out.write("data", 4);
  put_le(out, data_bytes, 4);
  for (int16_t s : samples) put_le(out, static_cast<uint16_t>(s), 2);
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
    return 2;
  }
  const std::filesystem::path dir = argv[1];
  std::error_code error;
  std::filesystem::create_directories(dir, error);
  const double e5 = 659.26, a5 = 880.0, a4 = 440.0, e4 = 329.63;
  const bool ok = write_wav(dir / "hushquill-start.wav", chime({{e5, 0.0}, {a5, 0.06}}, 0.2)) &&
                  write_wav(dir / "hushquill-stop.wav", chime({{a5, 0.0}, {e5, 0.06}}, 0.2)) &&
                  write_wav(dir / "hushquill-cancel.wav", chime({{a4, 0.0}, {e4, 0.08}}, 0.24));
  if (!ok) {
    std::fprintf(stderr, "cannot write the cues into %s\n", dir.c_str());
    return 1;
  }
  return 0;
}
