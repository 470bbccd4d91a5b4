#pragma once
// The speech-recognition engine with its loaded whisper.cpp model: one model is loaded at a
// time and kept between dictations, together with one decoding state that every transcription
// on it reuses (one at a time), so a dictation does not pay for building a state.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/result.h"
#include "whisper/engine_gpu.h"
#include "whisper/vocabulary.h"

struct whisper_context;
struct whisper_state;

namespace hq {

// The encoder's window over the audio. The model was trained on its full 30-s window, and a
// whole recording always gets it; a short piece of a dictation can take a window cut to its
// length instead, which costs the encoder a fraction of the full one.
enum class EncoderWindow { full, fitted };

struct DecodingStateDeleter {
  void operator()(whisper_state* state) const;
};
using DecodingState = std::unique_ptr<whisper_state, DecodingStateDeleter>;

struct LoadedContext {
  std::string model_path;  // exactly as given to ensure_loaded: the loaded model's identity
  std::shared_ptr<whisper_context> context;
  Backend backend = Backend::cpu;
  // Whether the GPU was allowed when it was loaded: a model that fell back to the CPU is not
  // tried on the GPU again at every dictation, only once the setting has changed.
  bool gpu_allowed = false;
  // The decoding state for `context`, reused run after run; only the holder of the
  // transcriber's lock touches it. Empty until built, and again after a run that left it
  // different from a fresh one (see transcribe_with_loaded); the next run builds a new one.
  // Declared after `context` so that it is released first.
  DecodingState state;
  // Whether `state` last ran a fitted window. The engine detects the language in the window of
  // the state's previous run (a run sets its own window only after detecting), so such a state
  // is not used to detect a language.
  bool state_window_fitted = false;
};

class Transcriber {
 public:
  Transcriber() = default;
  Transcriber(const Transcriber&) = delete;
  Transcriber& operator=(const Transcriber&) = delete;

  // Makes the file at `model_path` the loaded model unless that very path (byte for byte) is
  // already loaded. The file is read without holding the lock, so a running transcription is
  // not blocked by a load. A failure keeps the previous model. With `use_gpu` the model goes to
  // the engine's GPU (engine_gpu()) when there is one; when there is none, or the GPU cannot take
  // the model, it is loaded on the CPU all the same, with the reason in app.log. A model loaded
  // on the GPU is loaded again on the CPU once `use_gpu` is false.
  Status ensure_loaded(const std::string& model_path, bool use_gpu = true);

  // Releases the loaded model if it came from `model_path` (byte for byte, as given to
  // ensure_loaded), after a running transcription ends; true when it did. For a model file that
  // is gone: what the user deleted is not kept in memory, nor used again.
  bool unload(const std::string& model_path);

  // Transcribes 16 kHz mono samples; `language` is a language code or "auto" to let the engine
  // detect it. `prompt` (empty: none) is text the engine takes as what was said just before
  // this audio: words to spell a certain way, or the dictation's earlier phrases. Holds the
  // lock for the whole engine run, so runs never overlap. When `abandon` is given and becomes
  // true, the run gives up at the engine's next step and fails with "Transcription abandoned.".
  Result<std::string> transcribe(std::span<const int16_t> samples, const std::string& language,
                                 const std::string& prompt = {},
                                 const std::atomic<bool>* abandon = nullptr,
                                 EncoderWindow window = EncoderWindow::full);

  // One engine run on `loaded`, which the caller holds exclusively (under the transcriber's
  // lock): its decoding state is reused, or built when it has none.
  static Result<std::string> transcribe_with_loaded(LoadedContext& loaded,
                                                    std::span<const int16_t> samples,
                                                    const std::string& language,
                                                    const std::string& prompt = {},
                                                    const std::atomic<bool>* abandon = nullptr,
                                                    EncoderWindow window = EncoderWindow::full);

  // The label of the loaded model's backend; "cpu" when nothing is loaded.
  std::string current_backend_label() const;

  // The vocabulary cut to what the loaded model's prompt can hold, leaving `reserved_tokens` of
  // it for other text; none while no model is loaded. Does not wait for a running transcription.
  std::optional<VocabularyPrompt> vocabulary_prompt(const std::vector<std::string>& entries,
                                                    size_t reserved_tokens = 0) const;

 private:
  mutable std::mutex mutex_;
  std::optional<LoadedContext> loaded_;
};

}  // namespace hq
