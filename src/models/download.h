#pragma once
// Fetching a catalogue model into the models folder. The body is streamed through one fixed
// buffer to "ggml-<name>.bin.tmp" and only reaches "ggml-<name>.bin" by a rename, so a model
// counts as present only once it is complete.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/result.h"

namespace hq {

struct App;
using AppHandle = std::shared_ptr<App>;

// What a downloaded file must be before it is put in place.
struct ExpectedFile {
  std::uint64_t approx_bytes = 0;  // within 10 %; 0: any size
  std::string sha1;                // lower-case hex; empty: not checked
  bool whisper_model = true;       // the ggml magic number and a header that validates
};

struct TransferOptions {
  // Bytes gathered before they are written and reported as one "model-download-progress".
  // TLS hands over at most 16 KiB at a time; reporting each of those would send about 100 000
  // events for the largest model.
  std::size_t chunk_bytes = 512 * 1024;
  // A connection slower than min_bytes_per_sec over a whole stall_timeout is given up, so a dead
  // or trickling server cannot keep the one-download-at-a-time guard forever. The whole transfer
  // has no time limit.
  std::chrono::seconds stall_timeout{60};
  long min_bytes_per_sec = 1024;
  // Absent: the catalogue's size and SHA-1 for the model, and a valid model header.
  std::optional<ExpectedFile> expected;
};

// The transfer alone: no guard and no status reports, only progress events. Succeeds at once,
// touching nothing, when the final file is already there.
Status fetch_model(App& app, const std::string& model_name, const TransferOptions& options = {});

// The "download_model" command: refuses while another download runs, reports the start, the end
// or the failure as "app-status", and answers with the transfer's result.
Status download_model(const AppHandle& app, const std::string& model_name,
                      const TransferOptions& options = {});

// The "cancel_download" command (and Quit): the running download, if any, stops within about a
// second, removes its temporary file and fails with "Download cancelled.".
void cancel_download(App& app);

}  // namespace hq
