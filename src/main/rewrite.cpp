#include "main/rewrite.h"

#include <chrono>

#include "main/status.h"
#include "rewrite/chat_client.h"
#include "rewrite/endpoint.h"
#include "rewrite/prompts.h"
#include "store/paths.h"
#include "store/rewrite_key.h"

namespace hq {
namespace {

// The logs never hold what was dictated, and a server's own message may quote it.
std::string loggable(std::string reason) {
  for (std::string_view prefix :
       {"The rewrite server answered ", "The rewrite server reported an error"})
    if (reason.starts_with(prefix))
      if (const std::size_t colon = reason.find(": ", prefix.size()); colon != std::string::npos)
        reason.replace(colon, std::string::npos, ".");
  return reason;
}

}  // namespace

Result<std::string> rewrite_with_settings(const AppSettings& settings, std::string_view preset,
                                          std::string_view prompt, std::string_view text,
                                          const std::atomic<bool>* cancel) {
  auto endpoint = allowed_endpoint(settings.rewrite_endpoint, settings.rewrite_confirmed_origin);
  if (!endpoint) return Error{endpoint.error()};
  auto instruction = rewrite_instruction(preset, prompt);
  if (!instruction) return Error{instruction.error()};
  auto key = load_rewrite_key();
  if (!key) return Error{key.error()};
  ChatRequest request;
  request.endpoint = std::move(endpoint.value());
  request.model = settings.rewrite_model;
  request.instruction = std::move(instruction.value());
  request.text = std::string(text);
  request.key = key.value().value_or("");
  request.stream = settings.rewrite_stream;
  request.time_limit = std::chrono::seconds(settings.rewrite_timeout_secs);
  return request_rewrite(request, cancel);
}

RewriteStep rewrite_dictation(App& app, const AppSettings& settings, std::string_view preset,
                              std::string_view prompt, std::string text) {
  emit_status(app, StatusKind::Transcribing, kRewritingNotice);
  const auto start = std::chrono::steady_clock::now();
  auto rewritten =
      rewrite_with_settings(settings, preset, prompt, text, &app.state.delivery_cancelled);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now() - start)
                      .count();
  if (rewritten) {
    log_line("perf", "[perf] rewrite: " + std::to_string(ms) + "ms");
    return {std::move(rewritten.value()), ""};
  }
  // A cancelled dictation delivers nothing, which the delivery's own message says.
  if (app.state.delivery_cancelled.load()) return {std::move(text), ""};
  log_line("app", "Rewrite failed: " + loggable(rewritten.error()));
  return {std::move(text), "Not rewritten: " + rewritten.error()};
}

}  // namespace hq
