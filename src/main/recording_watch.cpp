#include "main/recording_watch.h"

#include <chrono>
#include <thread>

#include "audio/capture.h"
#include "main/recording.h"
#include "main/status.h"
#include "store/paths.h"

namespace hq {
namespace {

using namespace std::chrono_literals;

constexpr auto kWatchInterval = 50ms;

}  // namespace

std::string limit_reached_message(uint32_t max_secs) {
  const std::string amount = max_secs % 60 == 0 ? std::to_string(max_secs / 60) + "-minute"
                                                : std::to_string(max_secs) + "-second";
  return "Recording reached the " + amount + " limit.";
}

RecordingWatch::RecordingWatch(std::shared_ptr<AudioHandle> handle, RecordingLimits limits)
    : handle_(std::move(handle)),
      limits_(limits),
      device_rate_(handle_->sample_rate()),
      resampler_(device_rate_) {}

AutoStop RecordingWatch::check(double elapsed_secs) {
  fresh_.clear();
  read_ = handle_->copy_samples_since(read_, fresh_);
  voice_.feed(resampler_.push(fresh_));

  if (elapsed_secs >= limits_.max_secs ||
      read_ >= uint64_t{device_rate_} * uint64_t{limits_.max_secs})
    return AutoStop::Limit;
  if (limits_.stop_after_silence_secs > 0 && voice_.speech_heard() &&
      voice_.non_speech_secs() >= limits_.stop_after_silence_secs)
    return AutoStop::Silence;
  return AutoStop::None;
}

void watch_recording(AppHandle app, std::shared_ptr<AudioHandle> handle, RecordingLimits limits) {
  const auto started = std::chrono::steady_clock::now();
  RecordingWatch watch(handle, limits);
  while (handle->running()) {
    std::this_thread::sleep_for(kWatchInterval);
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    const AutoStop reason = watch.check(elapsed);
    if (reason == AutoStop::None) continue;

    app->shell.run_on_main([app, handle, reason, limits] {
      // The user may have stopped it meanwhile, or started another recording.
      if (app->state.audio_handle.get() != handle) return;
      if (reason == AutoStop::Limit) {
        log_line("app", "Recording reached its limit of " + std::to_string(limits.max_secs) + " s");
        emit_status(*app, StatusKind::Recording, limit_reached_message(limits.max_secs));
      } else {
        log_line("app", "Recording stopped after silence");
      }
      if (Status stopped = stop_recording_inner(app); !stopped)
        log_line("app", "Automatic stop failed: " + stopped.error());
    });
    return;
  }
}

}  // namespace hq
