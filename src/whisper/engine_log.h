#pragma once
// whisper.cpp and ggml log through one process-wide callback. Ours stays silent unless the
// environment variable HUSHQUILL_WHISPER_LOG is set (to anything but "0"), in which case the
// engine's lines go to standard error; and it hands the engine's error lines to whoever on the
// same thread is capturing them, because the engine's functions only return a null pointer or
// a number and its reasons exist only as log lines.

#include <string>

namespace hq {

// Installs the callback (once; later calls do nothing).
void install_engine_log();

// Collects the first error the engine logs on this thread while the capture lives.
class EngineErrorCapture {
 public:
  EngineErrorCapture();
  ~EngineErrorCapture();
  EngineErrorCapture(const EngineErrorCapture&) = delete;
  EngineErrorCapture& operator=(const EngineErrorCapture&) = delete;

  // That error without the engine's "function_name: " prefix, or `fallback` when none came.
  std::string first_error_or(const std::string& fallback) const;

  // Called from the log callback.
  void on_line(int level, const char* text);

 private:
  std::string first_;
  bool collecting_ = false;
  EngineErrorCapture* outer_;
};

}  // namespace hq
