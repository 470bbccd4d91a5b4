#pragma once
// Fetching a catalogue model into a folder, through one fixed buffer, with the checks a model
// file passes before it gets its name. Knows nothing of the application: the caller brings the
// folder, the progress callback and the cancel token.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "base/result.h"

namespace hq {

// Asked for from any thread; the transfer that holds it looks at it at least once a second.
class CancelToken {
 public:
  void cancel() { cancelled_.store(true); }
  void reset() { cancelled_.store(false); }
  bool cancelled() const { return cancelled_.load(); }

 private:
  std::atomic<bool> cancelled_{false};
};

// Whole percents of the announced length after each chunk, with the bytes received so far and
// the announced length (none when no length was announced), and 100 once the file has its name.
// A callback that throws does not stop the transfer.
using DownloadProgress = std::function<void(std::uint32_t percent, std::uint64_t received_bytes,
                                            std::uint64_t total_bytes)>;

// What a downloaded file must be before it is put in place.
struct ExpectedFile {
  std::uint64_t approx_bytes = 0;  // within 10 %; 0: any size
  std::string sha1;                // lower-case hex; empty: not checked
  bool whisper_model = true;       // the ggml magic number and a header that validates
};

struct TransferOptions {
  // Bytes gathered before they are written and reported as one progress step. TLS hands over at
  // most 16 KiB at a time; reporting each of those would send about 100 000 progress events for
  // the largest model.
  std::size_t chunk_bytes = 512 * 1024;
  // A connection slower than min_bytes_per_sec over a whole stall_timeout is given up, so a dead
  // or trickling server cannot keep a download running forever. The whole transfer has no time
  // limit.
  std::chrono::seconds stall_timeout{60};
  long min_bytes_per_sec = 1024;
  // Absent: the catalogue's size and SHA-1 for the model, and a valid model header.
  std::optional<ExpectedFile> expected;
};

// Fetches catalogue model `model_name` into `dir` as "ggml-<name>.bin": the body goes to
// "ggml-<name>.bin.tmp", is checked, and only then renamed, so a model counts as present only once
// it is complete; a failed or cancelled transfer leaves no file behind. Succeeds at once, touching
// nothing, when the final file is already there. A cancel fails it with "Download cancelled.".
Status fetch_model(const std::filesystem::path& dir, const std::string& model_name,
                   const DownloadProgress& progress, const CancelToken& cancel,
                   const TransferOptions& options = {});

// Removes the partial files ("ggml-<name>.bin.tmp") that downloads left in `dir`: at start,
// those of a program that was killed; at the end, the one of a download that is being stopped.
void remove_partial_downloads(const std::filesystem::path& dir);

}  // namespace hq
