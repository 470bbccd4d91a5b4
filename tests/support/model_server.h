#pragma once
// Starts tests/support/model_server.py (or another server script of ours that prints its port
// first) on a free loopback port and stops it by its PID.

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace hq::testing {

class ModelServer {
 public:
  // `extra` are the script's options (--tls-dir DIR, --log FILE).
  explicit ModelServer(std::vector<std::string> extra = {}, bool tls = false,
                       std::string script = HQ_SOURCE_DIR "/tests/support/model_server.py")
      : tls_(tls) {
    int out[2];
    if (::pipe(out) != 0) throw std::runtime_error("pipe failed");
    // Debian's interpreter starts fast; a version manager's shim in PATH can take seconds.
    const std::string python = ::access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3"
                                                                        : "python3";
    std::vector<std::string> args = {python, script};
    args.insert(args.end(), extra.begin(), extra.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    const int rc = posix_spawnp(&pid_, python.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (rc != 0) {
      ::close(out[0]);
      throw std::runtime_error("cannot start python3");
    }
    std::FILE* stream = ::fdopen(out[0], "r");
    if (!stream || std::fscanf(stream, "%d", &port_) != 1) {
      if (stream) std::fclose(stream);
      stop();
      throw std::runtime_error("the test server did not report its port");
    }
    std::fclose(stream);
  }
  ~ModelServer() { stop(); }
  ModelServer(const ModelServer&) = delete;
  ModelServer& operator=(const ModelServer&) = delete;

  int port() const { return port_; }
  // The base address for a behaviour, e.g. base("len/1000") -> "http://127.0.0.1:P/len/1000".
  std::string base(const std::string& route) const {
    return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) + "/" +
           route;
  }

  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }

 private:
  bool tls_;
  pid_t pid_ = -1;
  int port_ = 0;
};

}  // namespace hq::testing
