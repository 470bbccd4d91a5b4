#pragma once
// Small whisper.cpp model files for tests and benchmarks, written in the exact layout that
// whisper.cpp's loader reads. No real weights are needed anywhere: a "rigged" model decodes a
// chosen text whatever the audio, an "empty" model holds no tensors (the engine then returns no
// segments), a "random" model has seeded random weights.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace hq::test_model {

enum class Weights { rigged, empty, random };

struct Dims {
  // 250 encoder frames cover the first 5 s of audio (real models: 1500, 30 s). Generated models
  // ignore what they hear, and the encoder then costs a fraction.
  int32_t n_audio_ctx = 250;
  int32_t n_state = 32;  // audio and text state are the same width in whisper
  int32_t n_audio_head = 2;
  int32_t n_audio_layer = 1;
  int32_t n_text_ctx = 64;
  int32_t n_text_head = 2;
  int32_t n_text_layer = 1;
  int32_t n_mels = 80;
  // large-v3's multilingual vocabulary: one language more (51866 tokens), which moves the
  // special tokens after the languages by one.
  bool v3_vocabulary = false;
};

// The dimensions of the real "tiny" models: costs what a real tiny model costs to run.
Dims tiny_dims();

// The dimensions of a real model by its catalogue size name: "tiny", "base", "small", "medium",
// "large-v3" or "large-v3-turbo" (".en" and "-q5_0" forms share them). Generated models of these
// shapes cost what the real ones cost to load and run, whatever text they are rigged to give.
std::optional<Dims> real_dims(std::string_view size_name);

struct ModelSpec {
  Weights weights = Weights::rigged;
  std::string text;           // what a rigged model emits, byte for byte
  bool english_only = false;  // English-only vocabulary size (51864) instead of multilingual
  std::optional<Dims> dims;   // absent: the smallest dimensions that fit the text
  uint32_t seed = 1;          // random weights only
  // Rigged only: the model decodes its text only when the engine's run has exactly this many
  // tokens of initial prompt before the start of the transcript (the previous-text marker and
  // the prompt's own tokens; with a byte-level vocabulary one token per byte).
  int32_t prompt_tokens = 0;
  // Rigged only: decode the text whatever the prompt (none, vocabulary, earlier words), as a
  // chain in which each token of the text leads to the next; `prompt_tokens` is then unused.
  // Every run gives the text, so each piece of a dictation transcribed on its own does too.
  bool any_prompt = false;
  // Matrices stored as Q5_0, the quantized form of the catalogue's "-q5_0" models, instead of
  // F16 (the rigged values survive the rounding: one non-zero value per block of 32).
  bool q5_0 = false;
};

// Builds the model and writes it to `path` (through the file system directly: tests call this
// in-process, the hq_make_test_model tool from the command line).
Status write_model(const ModelSpec& spec, const std::filesystem::path& path);

}  // namespace hq::test_model
