#include "main/live_transcription.h"

#include <algorithm>
#include <utility>

namespace hq {
namespace {

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

}  // namespace

std::string join_pieces(std::span<const std::string> pieces) {
  std::string joined;
  for (const std::string& piece : pieces) {
    const std::string_view text = trimmed(piece);
    if (text.empty()) continue;
    if (!joined.empty()) joined += ' ';
    joined += text;
  }
  return joined;
}

LiveTranscription::LiveTranscription(PieceTranscriber transcribe, PieceListener on_piece)
    : transcribe_(std::move(transcribe)), on_piece_(std::move(on_piece)) {}

LiveTranscription::~LiveTranscription() {
  stop_worker(true);
}

void LiveTranscription::phrase_ended(std::span<const int16_t> recording, size_t end) {
  std::lock_guard lock(mutex_);
  end = std::min(end, recording.size());
  if (stopping_ || end <= reported_end_) return;
  waiting_.insert(waiting_.end(), recording.begin() + static_cast<ptrdiff_t>(reported_end_),
                  recording.begin() + static_cast<ptrdiff_t>(end));
  reported_end_ = end;
  {
    std::lock_guard worker_lock(worker_mutex_);
    // The thread starts with the first phrase: a dictation without a pause never needs it.
    if (!worker_.joinable()) worker_ = std::thread(&LiveTranscription::work, this);
  }
  changed_.notify_all();
}

void LiveTranscription::work() {
  std::unique_lock lock(mutex_);
  while (true) {
    changed_.wait(lock, [this] { return stopping_ || (!failed_ && !waiting_.empty()); });
    if (stopping_) return;
    // Every phrase that finished since the last run goes into this one.
    const std::vector<int16_t> piece = std::exchange(waiting_, {});
    const size_t piece_end = waiting_from_ + piece.size();
    waiting_from_ = piece_end;
    const std::string prompt = text_so_far();
    running_ = true;
    lock.unlock();
    Result<std::string> text = transcribe_(piece, prompt, RunCoverage::piece, abandon_);
    lock.lock();
    running_ = false;
    if (text) {
      // Kept even when it was asked to give up but finished anyway: the text is good.
      texts_.push_back(std::move(text.value()));
      covered_end_ = piece_end;
    } else if (!abandon_) {
      failed_ = true;
    }
    ++runs_done_;
    changed_.notify_all();
    // A piece that came in while the recording stops is still taken, but the recording's words
    // are no longer on show.
    if (text && on_piece_ && !stopping_ && !cancelled_) {
      const std::string so_far = text_so_far();
      lock.unlock();
      on_piece_(so_far);
      lock.lock();
    }
  }
}

void LiveTranscription::stop_worker(bool abandon_running) {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    if (abandon_running) abandon_ = true;
  }
  changed_.notify_all();
  std::lock_guard worker_lock(worker_mutex_);
  if (worker_.joinable()) worker_.join();
}

Result<std::string> LiveTranscription::finish(std::span<const int16_t> recording,
                                              bool speech_after_last_phrase) {
  bool abandon_running;
  {
    std::lock_guard lock(mutex_);
    // Waiting for the running piece pays only when it is the last thing that was said; with
    // more to transcribe after it, one run over all of that is never slower than two.
    abandon_running = speech_after_last_phrase || !waiting_.empty();
  }
  stop_worker(abandon_running);

  std::unique_lock lock(mutex_);
  if (failed_) {
    texts_.clear();
    covered_end_ = 0;
  }
  const bool rest_to_do =
      texts_.empty() || covered_end_ < reported_end_ || speech_after_last_phrase;
  const size_t from = std::min(covered_end_, recording.size());
  if (!rest_to_do || (from == recording.size() && !texts_.empty())) return join_pieces(texts_);

  const std::string prompt = text_so_far();
  lock.unlock();
  const RunCoverage coverage = from == 0 ? RunCoverage::whole_recording : RunCoverage::piece;
  Result<std::string> rest = transcribe_(recording.subspan(from), prompt, coverage, cancelled_);
  if (!rest) return Error{rest.error()};
  if (cancelled_) return Error{"Cancelled."};
  lock.lock();
  texts_.push_back(std::move(rest.value()));
  return join_pieces(texts_);
}

void LiveTranscription::cancel() {
  cancelled_ = true;
  abandon_ = true;
  stop_worker(true);
  std::lock_guard lock(mutex_);
  texts_.clear();
  waiting_.clear();
}

size_t LiveTranscription::runs_done() const {
  std::lock_guard lock(mutex_);
  return runs_done_;
}

std::string LiveTranscription::text_so_far() const {
  return join_pieces(texts_);
}

}  // namespace hq
