#pragma once
// A dictation's text rewritten by the user's language model, with the endpoint, key and limits
// of the user's settings: for the transcription job and for "test_rewrite".

#include <atomic>
#include <string>
#include <string_view>

#include "base/result.h"
#include "main/app.h"

namespace hq {

// The rewritten text, or why there is none. A non-local endpoint whose origin the user has not
// confirmed is refused before anything is sent.
Result<std::string> rewrite_with_settings(const AppSettings& settings, std::string_view preset,
                                          std::string_view prompt, std::string_view text,
                                          const std::atomic<bool>* cancel = nullptr);

// The job's step: `text` rewritten, or left as it is with `note` saying why. The windows see the
// status "transcribing" with "Rewriting…" meanwhile; a cancel of the dictation drops the request.
struct RewriteStep {
  std::string text;
  std::string note;  // empty when rewritten, or when the dictation was cancelled
};
RewriteStep rewrite_dictation(App& app, const AppSettings& settings, std::string_view preset,
                              std::string_view prompt, std::string text);

inline constexpr std::string_view kRewritingNotice = "Rewriting…";

}  // namespace hq
