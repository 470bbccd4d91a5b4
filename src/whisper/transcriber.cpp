#include "whisper/transcriber.h"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <utility>
#include <vector>

#include "store/paths.h"
#include "whisper.h"
#include "whisper/engine_cpu.h"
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

// A reused decoding state gives the same text as a fresh one, with one exception: its random
// generator, seeded only when the state is built. The engine draws from it only when the greedy
// decode of a window fails and it retries at a higher temperature. Each window starts with one
// greedy decode, so more decode starts than windows means the generator moved on, and the state
// must not be used again.
struct RunCounters {
  int windows = 0;
  int decode_starts = 0;
};

bool count_window(whisper_context*, whisper_state*, void* counters) {
  ++static_cast<RunCounters*>(counters)->windows;
  return true;  // go on encoding
}

void count_decode_start(whisper_context*, whisper_state*, const whisper_token_data*, int n_tokens,
                        float*, void* counters) {
  if (n_tokens == 0) ++static_cast<RunCounters*>(counters)->decode_starts;
}

bool should_abandon(void* flag) {
  return static_cast<const std::atomic<bool>*>(flag)->load(std::memory_order_relaxed);
}

Result<DecodingState> build_state(whisper_context* context) {
  EngineErrorCapture capture;
  whisper_state* state = nullptr;
  try {
    state = whisper_init_state(context);
  } catch (const std::exception& e) {
    return Error{std::string("Failed to create whisper state: ") + e.what()};
  }
  if (!state) {
    return Error{"Failed to create whisper state: " +
                 capture.first_error_or("not enough memory for the decoding state")};
  }
  return DecodingState(state);
}

}  // namespace

void DecodingStateDeleter::operator()(whisper_state* state) const {
  whisper_free_state(state);
}

namespace {

// The model file as a context for `backend` (for a GPU: engine_gpu()'s device), with its first
// decoding state. On a GPU the state must be built too, since that is where the GPU's buffers are
// made; on the CPU a state that fails now is built again by the first transcription, which
// reports the error.
Result<LoadedContext> load_context(const std::string& model_path, Backend backend) {
  const std::string failed =
      std::string("Failed to load model with ") + backend_label(backend) + " backend: ";
  whisper_context_params params = whisper_context_default_params();
  params.use_gpu = backend != Backend::cpu;
  params.flash_attn = false;
  params.gpu_device = backend != Backend::cpu ? engine_gpu().index : 0;
  params.dtw_token_timestamps = false;

  LoadedContext fresh{model_path, nullptr, backend, false, nullptr, false};
  {
    EngineErrorCapture capture;
    whisper_context* context = nullptr;
    try {
      context = whisper_init_from_file_with_params_no_state(model_path.c_str(), params);
    } catch (const std::exception& e) {
      return Error{failed + e.what()};
    }
    if (!context) return Error{failed + capture.first_error_or("the file is not a usable model")};
    fresh.context = std::shared_ptr<whisper_context>(context, whisper_free);
  }
  auto state = build_state(fresh.context.get());
  if (state) {
    fresh.state = std::move(state.value());
  } else if (backend != Backend::cpu) {
    return Error{failed + state.error()};
  }
  return fresh;
}

}  // namespace

Status Transcriber::ensure_loaded(const std::string& model_path, bool use_gpu) {
  if (Status cpu = ensure_engine_cpu(); !cpu)
    return Error{std::string("Failed to load model with ") + backend_label(Backend::cpu) +
                 " backend: " + cpu.error()};
  const Backend wanted = use_gpu ? engine_gpu().backend : Backend::cpu;
  {
    std::lock_guard lock(mutex_);
    if (loaded_ && loaded_->model_path == model_path &&
        (loaded_->gpu_allowed == use_gpu || loaded_->backend == wanted))
      return {};
  }

  // Only a regular file is a model: a FIFO or a device would block or feed the engine forever.
  std::error_code error;
  const std::filesystem::file_status status = std::filesystem::status(model_path, error);
  if (error || !std::filesystem::is_regular_file(status))
    return Error{"Model file not found: " + model_path};
  if (auto checked = check_model_file(model_path); !checked)
    return Error{std::string("Failed to load model with ") + backend_label(Backend::cpu) +
                 " backend: " + model_path + " is not a valid whisper model: " + checked.error()};

  std::optional<LoadedContext> fresh;
  if (wanted != Backend::cpu) {
    auto on_gpu = load_context(model_path, wanted);
    if (on_gpu)
      fresh = std::move(on_gpu.value());
    else
      log_line("app", "The GPU cannot take the model " + model_path +
                          ", so it runs on the CPU: " + on_gpu.error());
  }
  if (!fresh) {
    auto on_cpu = load_context(model_path, Backend::cpu);
    if (!on_cpu) return Error{on_cpu.error()};
    fresh = std::move(on_cpu.value());
  }
  fresh->gpu_allowed = use_gpu;

  std::optional<LoadedContext> previous;
  {
    std::lock_guard lock(mutex_);
    previous = std::exchange(loaded_, std::move(fresh));
  }
  // `previous` (if any) is released here, outside the lock.
  return {};
}

bool Transcriber::unload(const std::string& model_path) {
  std::optional<LoadedContext> released;
  {
    std::lock_guard lock(mutex_);
    if (!loaded_ || loaded_->model_path != model_path) return false;
    released = std::exchange(loaded_, std::nullopt);
  }
  // The engine's memory is freed here, outside the lock.
  return true;
}

Result<std::string> Transcriber::transcribe(std::span<const int16_t> samples,
                                            const std::string& language, const std::string& prompt,
                                            const std::atomic<bool>* abandon,
                                            EncoderWindow window) {
  // The lock is held for the whole engine run: a model swap waits for it to finish, and no two
  // runs ever share the decoding state.
  std::lock_guard lock(mutex_);
  if (!loaded_) return Error{"No model loaded. Download a model first."};
  return transcribe_with_loaded(*loaded_, samples, language, prompt, abandon, window);
}

Result<std::string> Transcriber::transcribe_with_loaded(
    LoadedContext& loaded, std::span<const int16_t> samples, const std::string& language,
    const std::string& prompt, const std::atomic<bool>* abandon, EncoderWindow window) {
  std::vector<float> pcm(samples.size());
  for (size_t i = 0; i < samples.size(); ++i) pcm[i] = static_cast<float>(samples[i]) / 32767.0f;

  whisper_full_params params = make_run_params(language, prompt);
  // A run that detects the language keeps the full window: detection would see the window of
  // the run before it, which must then be the full one too.
  const bool detects_language = params.language == nullptr || *params.language == '\0';
  if (window == EncoderWindow::fitted && !detects_language)
    params.audio_ctx = fitted_audio_ctx(samples.size(), whisper_n_audio_ctx(loaded.context.get()));
  if (detects_language && loaded.state_window_fitted) loaded.state.reset();

  if (!loaded.state) {
    auto built = build_state(loaded.context.get());
    if (!built) return Error{built.error()};
    loaded.state = std::move(built.value());
  }
  whisper_state* state = loaded.state.get();
  loaded.state_window_fitted = params.audio_ctx != 0;
  RunCounters counters;
  params.encoder_begin_callback = count_window;
  params.encoder_begin_callback_user_data = &counters;
  params.logits_filter_callback = count_decode_start;
  params.logits_filter_callback_user_data = &counters;
  if (abandon) {
    params.abort_callback = should_abandon;
    params.abort_callback_user_data = const_cast<std::atomic<bool>*>(abandon);
  }

  EngineErrorCapture capture;
  int code = 0;
  try {
    code = whisper_full_with_state(loaded.context.get(), state, params, pcm.data(),
                                   static_cast<int>(pcm.size()));
  } catch (const std::exception& e) {
    loaded.state.reset();
    return Error{std::string("Transcription failed on ") + backend_label(loaded.backend) +
                 " backend: " + e.what()};
  }
  if (code != 0 && abandon && abandon->load()) {
    // Given up between two steps: the state is as good as after a finished run.
    if (counters.decode_starts > counters.windows) loaded.state.reset();
    return Error{"Transcription abandoned."};
  }
  if (code != 0) {
    loaded.state.reset();  // whatever the failed run left behind is not worth trusting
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
  if (counters.decode_starts != counters.windows) loaded.state.reset();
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
  const int prompt_room =
      std::min(kEngineMaxTextContext, whisper_n_text_ctx(context.get()) / 2) - 1;
  const size_t budget =
      prompt_room > int(reserved_tokens) ? size_t(prompt_room) - reserved_tokens : 0;
  return fit_vocabulary(
      entries,
      [&](std::string_view piece) {
        // Every token holds at least one byte, so this never runs short (the engine would
        // complain in its log if it did).
        const std::string text(piece);
        std::vector<whisper_token> tokens(text.size() + 1);
        const int count =
            whisper_tokenize(context.get(), text.c_str(), tokens.data(), int(tokens.size()));
        return count < 0 ? size_t(-count) : size_t(count);
      },
      budget);
}

}  // namespace hq
