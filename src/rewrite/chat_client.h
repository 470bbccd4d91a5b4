#pragma once
// One request to an OpenAI-compatible chat-completions endpoint: the instruction as the system
// message, the dictated text as the user's, and the answer's text back.

#include <atomic>
#include <chrono>
#include <string>

#include "base/result.h"
#include "rewrite/endpoint.h"

namespace hq {

struct ChatRequest {
  Endpoint endpoint;  // allowed_endpoint()'s: the address is checked before it gets here
  std::string model;  // sent as "model" only when not empty
  std::string instruction;
  std::string text;
  std::string key;  // sent as "Authorization: Bearer <key>" when not empty, and nowhere else
  bool stream = true;
  // The whole request, from the connection to the answer's last byte.
  std::chrono::milliseconds time_limit{10000};
};

// The rewritten text, or why there is none, in words. Once `cancel` (when given) is true the
// request is dropped within a tenth of a second with "Rewrite cancelled.". Blocks: call it off
// the user interface thread.
Result<std::string> request_rewrite(const ChatRequest& request,
                                    const std::atomic<bool>* cancel = nullptr);

inline constexpr std::string_view kRewriteCancelledMessage = "Rewrite cancelled.";

}  // namespace hq
