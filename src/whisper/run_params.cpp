#include "whisper/run_params.h"

namespace hq {
namespace {

// Samples per encoder position: the mel hop (10 ms) times the encoder's stride of two.
constexpr size_t kSamplesPerPosition = 320;
// Room after the audio inside the window (2.56 s of the silence the engine pads with). Windows
// cut close to the speech are known to make the models repeat themselves or trail off; the
// models were trained on 30-s windows, mostly filled.
constexpr size_t kTrailingPositions = 128;

}  // namespace

whisper_full_params make_run_params(const std::string& language, const std::string& prompt) {
  whisper_full_params params = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
  params.greedy.best_of = 1;
  // A null language makes the engine detect it.
  params.language = language == "auto" ? nullptr : language.c_str();
  params.translate = false;
  // A dictation stands alone: earlier text would only bias it. What the caller wants the
  // engine to know comes as the prompt instead.
  params.no_context = true;
  params.no_timestamps = true;
  params.single_segment = true;
  params.print_special = false;
  params.print_progress = false;
  params.print_realtime = false;
  params.print_timestamps = false;
  params.initial_prompt = prompt.empty() ? nullptr : prompt.c_str();
  return params;
}

int fitted_audio_ctx(size_t samples, int model_audio_ctx) {
  const size_t wanted =
      (samples + kSamplesPerPosition - 1) / kSamplesPerPosition + kTrailingPositions;
  return model_audio_ctx > 0 && wanted < size_t(model_audio_ctx) ? int(wanted) : 0;
}

}  // namespace hq
