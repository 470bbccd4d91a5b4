#include "main/recording_watch.h"

#include <algorithm>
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

namespace {

std::string limit_amount(uint32_t max_secs) {
  return max_secs % 60 == 0 ? std::to_string(max_secs / 60) + "-minute"
                            : std::to_string(max_secs) + "-second";
}

}  // namespace

std::string device_lost_message(const std::string& error) {
  return "Recording stopped: the microphone stopped delivering audio (" + error + ").";
}

std::string limit_reached_message(uint32_t max_secs) {
  return "Recording reached the " + limit_amount(max_secs) + " limit.";
}

uint32_t limit_warning_lead_secs(uint32_t max_secs) {
  return std::min<uint32_t>(10, max_secs / 2);
}

std::string limit_warning_message(uint32_t max_secs) {
  return "Recording stops at the " + limit_amount(max_secs) + " limit in " +
         std::to_string(limit_warning_lead_secs(max_secs)) + " seconds.";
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

  if (handle_->failure()) return AutoStop::DeviceLost;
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
  const uint32_t lead = limit_warning_lead_secs(limits.max_secs);
  bool warned = lead == 0;
  while (handle->running()) {
    std::this_thread::sleep_for(kWatchInterval);
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    const AutoStop reason = watch.check(elapsed);
    if (reason == AutoStop::None) {
      if (!warned && elapsed >= limits.max_secs - lead) {
        warned = true;
        app->shell.run_on_main([app, handle, limits] {
          if (app->state.audio_handle.get() != handle) return;
          emit_status(*app, StatusKind::Recording, limit_warning_message(limits.max_secs));
        });
      }
      continue;
    }

    app->shell.run_on_main([app, handle, reason, limits] {
      // The user may have stopped it meanwhile, or started another recording.
      if (app->state.audio_handle.get() != handle) return;
      if (reason == AutoStop::DeviceLost) {
        // What was recorded until then is still transcribed; the outcome repeats why it ended.
        const std::string message = device_lost_message(handle->failure().value_or(""));
        log_line("app", message);
        emit_status(*app, StatusKind::Error, message);
        app->state.stop_note.set(message);
      } else if (reason == AutoStop::Limit) {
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
