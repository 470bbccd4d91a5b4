#include "whisper/engine_log.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "ggml.h"
#include "whisper.h"

namespace hq {
namespace {

thread_local EngineErrorCapture* current_capture = nullptr;
bool log_to_stderr = false;

void engine_log(ggml_log_level level, const char* text, void*) {
  if (!text) return;
  if (log_to_stderr) std::fputs(text, stderr);
  if (current_capture) current_capture->on_line(static_cast<int>(level), text);
}

std::string without_function_prefix(std::string line) {
  size_t i = 0;
  while (i < line.size() && (std::isalnum(static_cast<unsigned char>(line[i])) || line[i] == '_'))
    ++i;
  if (i > 0 && line.compare(i, 2, ": ") == 0) line.erase(0, i + 2);
  while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) line.pop_back();
  return line;
}

}  // namespace

void install_engine_log() {
  static std::once_flag once;
  std::call_once(once, [] {
    const char* wanted = std::getenv("HUSHQUILL_WHISPER_LOG");
    log_to_stderr = wanted && *wanted && std::strcmp(wanted, "0") != 0;
    whisper_log_set(engine_log, nullptr);  // also sets ggml's
  });
}

EngineErrorCapture::EngineErrorCapture() : outer_(current_capture) {
  install_engine_log();
  current_capture = this;
}

EngineErrorCapture::~EngineErrorCapture() {
  current_capture = outer_;
}

void EngineErrorCapture::on_line(int level, const char* text) {
  if (level == GGML_LOG_LEVEL_ERROR && first_.empty()) {
    first_ = text;
    collecting_ = true;
  } else if (level == GGML_LOG_LEVEL_CONT && collecting_) {
    first_ += text;
  } else {
    collecting_ = false;
  }
}

std::string EngineErrorCapture::first_error_or(const std::string& fallback) const {
  std::string error = without_function_prefix(first_);
  return error.empty() ? fallback : error;
}

}  // namespace hq
