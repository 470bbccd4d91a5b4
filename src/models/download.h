#pragma once
// Fetching a catalogue model into the models folder. The body is streamed through one fixed
// buffer to "ggml-<name>.bin.tmp" and only reaches "ggml-<name>.bin" by a rename, so a model
// counts as present only once it is complete.

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include "base/result.h"

namespace hq {

struct App;
using AppHandle = std::shared_ptr<App>;

struct TransferOptions {
  // Bytes gathered before they are written and reported as one "model-download-progress".
  // TLS hands over at most 16 KiB at a time; reporting each of those would send about 100 000
  // events for the largest model.
  std::size_t chunk_bytes = 512 * 1024;
  // A connection that delivers nothing for this long is given up, so a dead server cannot keep
  // the one-download-at-a-time guard forever. The whole transfer has no time limit.
  std::chrono::seconds stall_timeout{60};
};

// The transfer alone: no guard and no status reports, only progress events. Succeeds at once,
// touching nothing, when the final file is already there.
Status fetch_model(App& app, const std::string& model_name, const TransferOptions& options = {});

// The "download_model" command: refuses while another download runs, reports the start, the end
// or the failure as "app-status", and answers with the transfer's result.
Status download_model(const AppHandle& app, const std::string& model_name);

}  // namespace hq
