#pragma once
// A private PulseAudio server with a virtual default microphone (tests/support/pulse-server.sh)
// for one test, and spoken test audio. The client environment (PULSE_SERVER, ...) of this
// process points at the server while it runs.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace hq::testing {

inline std::string shell_quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Runs a shell command and returns its standard output; `ok` tells whether it exited with 0.
inline std::string run_command(const std::string& command, bool* ok = nullptr) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) {
    if (ok) *ok = false;
    return out;
  }
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  const int status = ::pclose(pipe);
  if (ok) *ok = status == 0;
  return out;
}

class PulseServer {
 public:
  static std::string script() { return std::string(HQ_SOURCE_DIR) + "/tests/support/pulse-server.sh"; }

  ~PulseServer() { stop(); }

  // Starts (or restarts) the server with its default source in `format`/`rate`/`channels`.
  bool start(const std::string& format = "s16le", int rate = 48000, int channels = 2) {
    bool ok = false;
    const std::string out = run_command(script() + " start " + shell_quote(dir_.path()) + " " +
                                            format + " " + std::to_string(rate) + " " +
                                            std::to_string(channels),
                                        &ok);
    if (!ok) return false;
    // Lines: export NAME='value'
    size_t pos = 0;
    while (pos < out.size()) {
      size_t end = out.find('\n', pos);
      if (end == std::string::npos) end = out.size();
      const std::string line = out.substr(pos, end - pos);
      pos = end + 1;
      const size_t eq = line.find('=');
      if (line.rfind("export ", 0) != 0 || eq == std::string::npos) continue;
      std::string value = line.substr(eq + 1);
      if (value.size() >= 2 && value.front() == '\'') value = value.substr(1, value.size() - 2);
      ::setenv(line.substr(7, eq - 7).c_str(), value.c_str(), 1);
    }
    running_ = true;
    return true;
  }

  void stop() {
    if (!running_) return;
    run_command(script() + " stop " + shell_quote(dir_.path()));
    running_ = false;
  }

  // Plays `wav` into the virtual microphone; returns when it has been played.
  bool play(const std::filesystem::path& wav) {
    bool ok = false;
    run_command(script() + " play " + shell_quote(dir_.path()) + " " + shell_quote(wav), &ok);
    return ok;
  }

 private:
  TempDir dir_;
  bool running_ = false;
};

// A spoken sentence as a 16 kHz mono 16-bit WAV file, with its samples for comparison.
struct Speech {
  std::filesystem::path wav;
  std::vector<int16_t> samples;
};

inline Speech make_speech(const std::filesystem::path& folder, const std::string& text) {
  Speech speech;
  const auto raw_wav = folder / "speech-raw.wav";
  const auto raw = folder / "speech.raw";
  speech.wav = folder / "speech.wav";
  bool ok = false;
  run_command("espeak-ng -w " + shell_quote(raw_wav) + " " + shell_quote(text) + " && sox " +
                  shell_quote(raw_wav) + " -r 16000 -c 1 -b 16 " + shell_quote(speech.wav) +
                  " && sox " + shell_quote(speech.wav) + " -t raw -e signed -b 16 " +
                  shell_quote(raw),
              &ok);
  if (!ok) return speech;
  std::ifstream in(raw, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  speech.samples.resize(bytes.size() / 2);
  std::memcpy(speech.samples.data(), bytes.data(), speech.samples.size() * 2);
  return speech;
}

}  // namespace hq::testing
