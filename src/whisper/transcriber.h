#pragma once
// The speech-recognition engine with its loaded whisper.cpp model: one model is loaded at a
// time and kept between dictations; each transcription gets its own decoding state.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/result.h"
#include "whisper/vocabulary.h"

struct whisper_context;

namespace hq {

// The compute backend a model was loaded for. Models always run on the CPU here.
enum class Backend { cpu };

const char* backend_label(Backend backend);

struct LoadedContext {
  std::string model_path;  // exactly as given to ensure_loaded: the loaded model's identity
  std::shared_ptr<whisper_context> context;
  Backend backend = Backend::cpu;
};

class Transcriber {
 public:
  Transcriber() = default;
  Transcriber(const Transcriber&) = delete;
  Transcriber& operator=(const Transcriber&) = delete;

  // Makes the file at `model_path` the loaded model unless that very path (byte for byte) is
  // already loaded. The file is read without holding the lock, so a running transcription is
  // not blocked by a load. A failure keeps the previous model.
  Status ensure_loaded(const std::string& model_path);

  // Transcribes 16 kHz mono samples; `language` is a language code or "auto" to let the engine
  // detect it. `prompt` (empty: none) is text the engine takes as what was said just before
  // this audio, such as words to spell a certain way. Holds the lock for the whole engine run.
  Result<std::string> transcribe(std::span<const int16_t> samples, const std::string& language,
                                 const std::string& prompt = {});

  // One engine run on `loaded`, which the caller keeps alive (holding the transcriber's lock).
  static Result<std::string> transcribe_with_loaded(const LoadedContext& loaded,
                                                    std::span<const int16_t> samples,
                                                    const std::string& language,
                                                    const std::string& prompt = {});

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
