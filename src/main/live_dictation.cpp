#include "main/live_dictation.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "audio/capture.h"

namespace hq {
namespace {

using namespace std::chrono_literals;

constexpr auto kLookInterval = 100ms;
constexpr uint64_t secs_to_samples(double secs) {
  return static_cast<uint64_t>(secs * VoiceActivityDetector::kSampleRate);
}
// The cut lies this far into the pause, so both pieces keep a little silence at the join.
constexpr uint64_t kCutIntoPause = secs_to_samples(0.3);

}  // namespace

std::optional<uint64_t> find_phrase_end(const VoiceActivityDetector& detector, uint64_t last_cut) {
  if (!detector.speech_heard()) return std::nullopt;
  if (detector.non_speech_samples() < secs_to_samples(kPhrasePauseSecs)) return std::nullopt;
  const SpeechRegion& last = detector.regions().back();
  if (last.end <= last_cut) return std::nullopt;  // nothing said since the last cut
  uint64_t speech = 0;
  for (const SpeechRegion& region : detector.regions())
    if (region.end > last_cut) speech += region.end - std::max(region.begin, last_cut);
  if (speech < secs_to_samples(kMinPhraseSpeechSecs)) return std::nullopt;
  return last.end + kCutIntoPause;
}

LiveDictation::LiveDictation(std::shared_ptr<AudioHandle> handle, PieceTranscriber transcribe,
                             PieceListener on_piece)
    : handle_(std::move(handle)), live_(std::move(transcribe), std::move(on_piece)) {
  watcher_ = std::thread(&LiveDictation::watch, this);
}

LiveDictation::~LiveDictation() {
  stop_watching();
}

void LiveDictation::watch() {
  std::unique_lock lock(stop_mutex_);
  while (!stop_changed_.wait_for(lock, kLookInterval, [this] { return stop_; })) {
    lock.unlock();
    hear(handle_->samples_so_far(heard_.size()));
    lock.lock();
  }
}

void LiveDictation::hear(std::span<const int16_t> fresh) {
  if (fresh.empty()) return;
  heard_.insert(heard_.end(), fresh.begin(), fresh.end());
  detector_.feed(fresh);
  if (auto cut = find_phrase_end(detector_, last_cut_)) {
    last_cut_ = *cut;
    live_.phrase_ended(heard_, static_cast<size_t>(*cut));
  }
}

void LiveDictation::stop_watching() {
  {
    std::lock_guard lock(stop_mutex_);
    stop_ = true;
  }
  stop_changed_.notify_all();
  if (watcher_.joinable()) watcher_.join();
}

Result<std::string> LiveDictation::finish(std::span<const int16_t> recording) {
  stop_watching();
  // The stopped recording holds the same samples as far as the watcher got; the rest decides
  // whether anything was said after the last cut.
  if (recording.size() > heard_.size()) detector_.feed(recording.subspan(heard_.size()));
  const bool speech_after = detector_.speech_heard() && detector_.regions().back().end > last_cut_;
  return live_.finish(recording, speech_after);
}

void LiveDictation::cancel() {
  stop_watching();
  live_.cancel();
}

}  // namespace hq
