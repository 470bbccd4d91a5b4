#include "whisper/transcriber.h"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <utility>
#include <vector>

#include "whisper.h"
#include "whisper/engine_log.h"
#include "whisper/model_check.h"
#include "whisper/run_params.h"
#include "whisper/transcript_text.h"

namespace hq {
namespace {

// The engine's default cap on the text context given to a run (whisper_full_params'
// n_max_text_ctx), which we never change.
constexpr int kEngineMaxTextContext = 16384;

std::string engine_code_text(int code) {
  return "the engine stopped with error code " + std::to_string(code);
}

}  // namespace

const char* backend_label(Backend backend) {
  switch (backend) {
    case Backend::cpu:
      return "cpu";
  }
  return "cpu";
}

Status Transcriber::ensure_loaded(const std::string& model_path) {
  {
    std::lock_guard lock(mutex_);
    if (loaded_ && loaded_->model_path == model_path) return {};
  }

  // Only a regular file is a model: a FIFO or a device would block or feed the engine forever.
  std::error_code error;
  const std::filesystem::file_status status = std::filesystem::status(model_path, error);
  if (error || !std::filesystem::is_regular_file(status))
    return Error{"Model file not found: " + model_path};
  if (auto checked = check_model_file(model_path); !checked)
    return Error{std::string("Failed to load model with ") + backend_label(Backend::cpu) +
                 " backend: " + model_path + " is not a valid whisper model: " + checked.error()};

  whisper_context_params params = whisper_context_default_params();
  params.use_gpu = false;
  params.flash_attn = false;
  params.gpu_device = 0;
  params.dtw_token_timestamps = false;

  LoadedContext fresh{model_path, nullptr, Backend::cpu};
  {
    EngineErrorCapture capture;
    whisper_context* context = nullptr;
    try {
      context = whisper_init_from_file_with_params_no_state(model_path.c_str(), params);
    } catch (const std::exception& e) {
      return Error{std::string("Failed to load model with ") + backend_label(fresh.backend) +
                   " backend: " + e.what()};
    }
    if (!context) {
      return Error{std::string("Failed to load model with ") + backend_label(fresh.backend) +
                   " backend: " + capture.first_error_or("the file is not a usable model")};
    }
    fresh.context = std::shared_ptr<whisper_context>(context, whisper_free);
  }

  std::optional<LoadedContext> previous;
  {
    std::lock_guard lock(mutex_);
    previous = std::exchange(loaded_, std::move(fresh));
  }
  // `previous` (if any) is released here, outside the lock.
  return {};
}

Result<std::string> Transcriber::transcribe(std::span<const int16_t> samples,
                                            const std::string& language,
                                            const std::string& prompt) {
  // The lock is held for the whole engine run, so a model swap waits for it to finish.
  std::lock_guard lock(mutex_);
  if (!loaded_) return Error{"No model loaded. Download a model first."};
  return transcribe_with_loaded(*loaded_, samples, language, prompt);
}

Result<std::string> Transcriber::transcribe_with_loaded(const LoadedContext& loaded,
                                                        std::span<const int16_t> samples,
                                                        const std::string& language,
                                                        const std::string& prompt) {
  std::vector<float> pcm(samples.size());
  for (size_t i = 0; i < samples.size(); ++i) pcm[i] = static_cast<float>(samples[i]) / 32767.0f;

  EngineErrorCapture capture;
  whisper_state* state = nullptr;
  try {
    state = whisper_init_state(loaded.context.get());
  } catch (const std::exception& e) {
    return Error{std::string("Failed to create whisper state: ") + e.what()};
  }
  if (!state) {
    return Error{"Failed to create whisper state: " +
                 capture.first_error_or("not enough memory for the decoding state")};
  }
  const std::unique_ptr<whisper_state, decltype(&whisper_free_state)> owned_state(
      state, whisper_free_state);

  const whisper_full_params params = make_run_params(language, prompt);
  int code = 0;
  try {
    code = whisper_full_with_state(loaded.context.get(), state, params, pcm.data(),
                                   static_cast<int>(pcm.size()));
  } catch (const std::exception& e) {
    return Error{std::string("Transcription failed on ") + backend_label(loaded.backend) +
                 " backend: " + e.what()};
  }
  if (code != 0) {
    return Error{std::string("Transcription failed on ") + backend_label(loaded.backend) +
                 " backend: " + capture.first_error_or(engine_code_text(code))};
  }

  const int n_segments = whisper_full_n_segments_from_state(state);
  std::vector<std::optional<std::string>> segments;
  segments.reserve(n_segments > 0 ? size_t(n_segments) : 0);
  for (int i = 0; i < n_segments; ++i) {
    const char* text = whisper_full_get_segment_text_from_state(state, i);
    segments.push_back(text ? std::optional<std::string>(text) : std::nullopt);
  }
  return join_segments(segments);
}

std::string Transcriber::current_backend_label() const {
  std::lock_guard lock(mutex_);
  return backend_label(loaded_ ? loaded_->backend : Backend::cpu);
}

std::optional<VocabularyPrompt> Transcriber::vocabulary_prompt(
    const std::vector<std::string>& entries, size_t reserved_tokens) const {
  std::shared_ptr<whisper_context> context;
  {
    std::lock_guard lock(mutex_);
    if (!loaded_) return std::nullopt;
    context = loaded_->context;
  }
  // The engine keeps at most half its text context for a prompt, one token of it for the marker
  // that opens the prompt; a longer prompt would lose its beginning.
  const int prompt_room = std::min(kEngineMaxTextContext, whisper_n_text_ctx(context.get()) / 2) - 1;
  const size_t budget = prompt_room > int(reserved_tokens) ? size_t(prompt_room) - reserved_tokens : 0;
  return fit_vocabulary(
      entries,
      [&](const std::string& text) {
        // Every token holds at least one byte, so this never runs short (the engine would
        // complain in its log if it did).
        std::vector<whisper_token> tokens(text.size() + 1);
        const int count = whisper_tokenize(context.get(), text.c_str(), tokens.data(),
                                           int(tokens.size()));
        return count < 0 ? size_t(-count) : size_t(count);
      },
      budget);
}

}  // namespace hq
