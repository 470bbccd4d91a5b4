#pragma once
// Transcribing a dictation while it is spoken. Each phrase the speaker finishes is transcribed in
// the background, one engine run at a time, with the text of the earlier phrases as the engine's
// prompt; at the stop only the audio after the last transcribed phrase is left. The pieces join
// into one text.
//
// When the engine falls behind, phrases that finish while it runs wait and go together into its
// next run; at the stop, whatever has not started goes into the final run, and a run still busy
// with audio that more speech follows is abandoned and its audio goes into the final run too. So
// the wait after the stop is never a queue of runs, only the one run over the rest.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "base/result.h"

namespace hq {

// What one run covers: the whole recording, transcribed exactly as without pieces, or a piece of
// it (finished phrases, or the rest after them), which the engine may take in a window cut to
// its length.
enum class RunCoverage { whole_recording, piece };

// One engine run over 16 kHz mono samples with a prompt (the text said just before; may be
// empty). A run should give up early, with any error, once `abandon` becomes true.
using PieceTranscriber =
    std::function<Result<std::string>(std::span<const int16_t> samples, const std::string& prompt,
                                      RunCoverage coverage, const std::atomic<bool>& abandon)>;

// Told, on the background thread, the text of the pieces finished so far each time one more is
// (the engine's text as it is: no replacements). It must not call back into the transcription.
using PieceListener = std::function<void(const std::string& text_so_far)>;

class LiveTranscription {
 public:
  explicit LiveTranscription(PieceTranscriber transcribe, PieceListener on_piece = {});
  // Abandons a running piece and waits for the background thread.
  ~LiveTranscription();
  LiveTranscription(const LiveTranscription&) = delete;
  LiveTranscription& operator=(const LiveTranscription&) = delete;

  // The speaker finished a phrase that ends at sample `end` of the recording; `recording` holds
  // the recording from its start up to at least `end`. Ends come in increasing order.
  void phrase_ended(std::span<const int16_t> recording, size_t end);

  // The recording stopped; `recording` is all of it. Transcribes what the finished runs do not
  // cover and returns the whole text. `speech_after_last_phrase` says whether anything was said
  // after the last phrase end that was reported: when not, a run still busy with that phrase is
  // waited for and no further run is needed. Without any finished piece the whole recording is
  // transcribed in one run, exactly as without this class. A failed background run is
  // forgotten and its audio goes into the final run. Call once.
  Result<std::string> finish(std::span<const int16_t> recording, bool speech_after_last_phrase);

  // Drops everything: a running piece, or the final run of a finish() under way, is abandoned
  // (that finish() then fails); no text comes out. Safe from any thread.
  void cancel();

  // Background runs that have ended and been taken into account, with text or without.
  size_t runs_done() const;

 private:
  void work();
  void stop_worker(bool abandon_running);
  std::string text_so_far() const;  // requires mutex_

  PieceTranscriber transcribe_;
  PieceListener on_piece_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<int16_t> waiting_;    // audio of finished phrases that no run has taken yet
  size_t waiting_from_ = 0;         // where `waiting_` starts in the recording
  size_t reported_end_ = 0;         // the last phrase end reported
  size_t covered_end_ = 0;          // end of the audio the finished pieces cover
  std::vector<std::string> texts_;  // the finished pieces, in order
  size_t runs_done_ = 0;
  bool running_ = false;
  bool stopping_ = false;
  bool failed_ = false;                 // a background run failed: the pieces are not to be trusted
  std::atomic<bool> abandon_{false};    // for the background run
  std::atomic<bool> cancelled_{false};  // for every run, the final one included
  std::mutex worker_mutex_;             // one joiner at a time
  std::thread worker_;
};

// The pieces' texts as one: each trimmed, empty ones left out, joined by single spaces.
std::string join_pieces(std::span<const std::string> pieces);

}  // namespace hq
