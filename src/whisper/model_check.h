#pragma once
// A whisper.cpp model file checked before the engine sees it. The engine trusts its input: header
// fields out of range, an unknown weight type or a file shorter than its tensors make ggml abort
// the whole program, so every field it relies on is checked here against the real models.

#include <cstdint>
#include <string>

#include "base/result.h"

namespace hq {

struct ModelHeader {
  int32_t n_vocab = 0;
  int32_t n_audio_ctx = 0;
  int32_t n_audio_state = 0;
  int32_t n_audio_head = 0;
  int32_t n_audio_layer = 0;
  int32_t n_text_ctx = 0;
  int32_t n_text_state = 0;
  int32_t n_text_head = 0;
  int32_t n_text_layer = 0;
  int32_t n_mels = 0;
  int32_t ftype = 0;
  uint32_t tensor_count = 0;
};

// Reads and checks the whole layout (header, mel filters, vocabulary, every tensor's header and
// that its data is there, nothing after the last one) without loading any weights. The error
// says what is wrong, for the user. Only a regular file is read.
Result<ModelHeader> check_model_file(const std::string& path);

}  // namespace hq
