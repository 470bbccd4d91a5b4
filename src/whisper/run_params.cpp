#include "whisper/run_params.h"

namespace hq {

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

}  // namespace hq
