#pragma once
// Starts hq_text_field on the current $DISPLAY and reads what has arrived in it. Header-only so
// a test or a benchmark can use it without another library.

#include <signal.h>
#include <spawn.h>
#include <sys/select.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

extern char** environ;

namespace hq::testing {

class TextField {
 public:
  // Waits for "ready" (the field has the input focus); check ok() afterwards.
  TextField(const std::string& executable,
            std::chrono::seconds timeout = std::chrono::seconds(30)) {
    char pattern[] = "/tmp/hq-field-XXXXXX";
    if (!mkdtemp(pattern)) return;
    dir_ = pattern;
    output_ = dir_ / "field.txt";
    int out[2];
    if (pipe(out) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    const std::string out_path = output_.string();
    char* argv[] = {const_cast<char*>(executable.c_str()), const_cast<char*>(out_path.c_str()),
                    nullptr};
    const bool started =
        posix_spawn(&pid_, executable.c_str(), &actions, nullptr, argv, environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    if (!started) {
      pid_ = -1;
      close(out[0]);
      return;
    }
    std::string seen;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline && seen.find("ready") == std::string::npos) {
      fd_set fds;
      FD_ZERO(&fds);
      FD_SET(out[0], &fds);
      timeval tv{0, 100000};
      if (select(out[0] + 1, &fds, nullptr, nullptr, &tv) <= 0) continue;
      char buffer[256];
      const ssize_t n = read(out[0], buffer, sizeof buffer);
      if (n <= 0) break;
      seen.append(buffer, static_cast<std::size_t>(n));
    }
    close(out[0]);
    ready_ = seen.find("ready") != std::string::npos;
  }

  ~TextField() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    std::error_code ignored;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
  }

  TextField(const TextField&) = delete;
  TextField& operator=(const TextField&) = delete;

  bool ok() const { return ready_; }

  std::string text() const {
    std::ifstream file(output_, std::ios::binary);
    std::stringstream buffer;
    buffer << file.rdbuf();
    return buffer.str();
  }

  // Waits until the field holds `expected`, or the timeout passes; returns the last text seen.
  std::string wait_for(const std::string& expected,
                       std::chrono::milliseconds timeout = std::chrono::seconds(10)) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::string current = text();
    while (current != expected && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      current = text();
    }
    return current;
  }

 private:
  std::filesystem::path dir_;
  std::filesystem::path output_;
  pid_t pid_ = -1;
  bool ready_ = false;
};

}  // namespace hq::testing
