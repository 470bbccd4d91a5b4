#include "main/recording.h"

#include <chrono>
#include <cmath>
#include <iomanip>
#include <limits>
#include <locale>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>

#include "audio/capture.h"
#include "base/input_limits.h"
#include "main/cancel_key.h"
#include "main/live_dictation.h"
#include "main/modes.h"
#include "main/permissions.h"
#include "main/recording_watch.h"
#include "main/sound_cue.h"
#include "main/status.h"
#include "main/transcription_job.h"
#include "main/vocabulary_usage.h"
#include "models/catalogue.h"
#include "store/paths.h"
#include "whisper/model_path.h"

namespace hq {
namespace {

using namespace std::chrono_literals;

constexpr auto kLevelInterval = 80ms;

// Asks the platform's probe. With no probe, or a system without such a permission (Linux: any
// program may open the default source), there is nothing to ask and the recording goes ahead.
Status check_microphone_access(App& app) {
  PermissionProbe* probe = app.platform.permissions.get();
  if (!probe) return {};
  switch (probe->microphone_authorization()) {
    case PermissionState::Granted:
    case PermissionState::Unsupported: return {};
    case PermissionState::NotDetermined:
      probe->request_microphone_access();
      return Error{"Microphone permission requested. Please grant access and try again."};
    case PermissionState::Denied: break;
  }
  return Error{
      "Microphone access is denied. Please grant permission in System Settings > Privacy & "
      "Security > Microphone."};
}

// A recording that no model could transcribe is refused before the microphone opens, so the user
// learns at the press, not after having spoken, what is missing and where to get it.
Status check_model_installed(App& app) {
  const std::string model = app.state.settings.get().model;
  const auto resource_dir = app.state.resource_dir.get();
  if (resolve_model_path(model, resource_dir)) return {};
  if (auto problem = model_place_problem(model, resource_dir)) return Error{*problem};
  for (const ModelInfo& info : list_models(resource_dir))
    if (info.downloaded)
      return Error{"Model '" + model +
                   "' is not installed. Download it in Settings > Models, or choose an installed "
                   "model."};
  return Error{
      "No speech model is installed. Download one in Settings > Models to start dictating."};
}

// One engine run for a piece of the dictation, on the configured model, in the language and with
// the vocabulary of the dictation's mode.
PieceTranscriber piece_transcriber(const AppHandle& app, std::string mode) {
  return [weak = std::weak_ptr<App>(app), mode = std::move(mode)](
             std::span<const int16_t> samples, const std::string& prompt, RunCoverage coverage,
             const std::atomic<bool>& abandon) -> Result<std::string> {
    const AppHandle app = weak.lock();
    if (!app) return Error{"Transcription abandoned."};
    const AppSettings settings = apply_mode(app->state.settings.get(), mode).settings;
    const auto resource_dir = app->state.resource_dir.get();
    const auto model = resolve_model_path(settings.model, resource_dir);
    if (!model) return Error{missing_model_message(settings.model, resource_dir)};
    if (Status loaded = app->state.transcriber.ensure_loaded(*model, settings.use_gpu); !loaded)
      return Error{loaded.error()};
    return app->state.transcriber.transcribe(
        samples, settings.language,
        dictation_prompt(app->state.transcriber, settings.vocabulary, prompt), &abandon,
        coverage == RunCoverage::piece ? EncoderWindow::fitted : EncoderWindow::full);
  };
}

}  // namespace

std::function<void(const std::string&)> live_words_listener(
    const AppHandle& app, const std::shared_ptr<AudioHandle>& recording) {
  return [weak_app = std::weak_ptr<App>(app),
          weak_recording = std::weak_ptr<AudioHandle>(recording)](const std::string& text) {
    const AppHandle app = weak_app.lock();
    if (!app) return;
    app->shell.run_on_main([app, weak_recording, text] {
      const std::shared_ptr<AudioHandle> running = app->state.audio_handle.get();
      if (!running || running != weak_recording.lock()) return;
      if (!app->state.settings.get().show_live_words) return;
      app->shell.emit_event("live-transcript", Json{{"text", text}});
    });
  };
}

// The level is a 32-bit float; widening it as-is would print 0.10000000149011612 for 0.1. The
// fewest significant digits that read back as the same float are read as the double to send.
// Streams in the classic locale, not to_chars/from_chars: Apple's C++ library lacks those for
// floating point on the systems we support, and printf/strtod follow the user's decimal comma.
Json level_json(float level) {
  if (!std::isfinite(level)) return Json(static_cast<double>(level));
  double value = level;
  for (int digits = 1; digits <= std::numeric_limits<float>::max_digits10; ++digits) {
    std::ostringstream printed;
    printed.imbue(std::locale::classic());
    printed << std::setprecision(digits) << level;
    std::istringstream read(printed.str());
    read.imbue(std::locale::classic());
    if (read >> value && static_cast<float>(value) == level) break;
  }
  return Json(value);
}

namespace {

// Seconds since the recording started (0.0 when that is unknown), stored as the last length.
double take_recording_length(AppState& state) {
  double length = 0.0;
  if (auto started = state.recording_started_at.take()) {
    length = std::chrono::duration<double>(std::chrono::steady_clock::now() - *started).count();
  }
  state.last_recording_secs.set(length);
  return length;
}

}  // namespace

Json to_json(const RecordingStatus& status) {
  Json json;
  json["isRecording"] = status.is_recording;
  json["duration"] = status.duration;
  return json;
}

// What a start that waits for the audio server gathers meanwhile. Main thread only.
struct PendingStart {
  enum class Then { Record, Stop, Cancel };
  std::vector<RecordingDone> waiters;
  Then then = Then::Record;
};

namespace {

// The main thread's half of a start: the capture's outcome becomes the recording.
Status begin_recording(const AppHandle& app, Result<std::shared_ptr<AudioHandle>> capture,
                       const RecordingLimits& limits, const std::string& mode) {
  AppState& state = app->state;
  if (!capture) {
    play_sound_cue(*app, SoundCue::Cancel);
    return Error{capture.error()};
  }
  std::shared_ptr<AudioHandle> handle = capture.value();
  std::string started_message = "Recording started.";
  if (const auto& missing = handle->unavailable_device()) {
    // The name is the user's setting, which may be any length: a shortened one is logged and shown.
    started_message = "Microphone '" + echoed(missing->name) +
                      "' is not available; using the default microphone.";
    log_line("app", started_message);
  }

  state.audio_handle.set(handle);
  {
    std::shared_ptr<LiveDictation> live;
    if (state.settings.get().transcribe_while_speaking) {
      try {
        live = std::make_shared<LiveDictation>(handle, piece_transcriber(app, mode),
                                               live_words_listener(app, handle));
      } catch (const std::system_error& e) {
        // The recording is transcribed in one go at the stop instead.
        log_line("app", std::string("Transcribing while speaking not started: ") + e.what());
      }
    }
    state.live_dictation.exchange(std::move(live));  // the previous one (if any) ends here
  }
  state.stop_note.set({});
  state.is_recording.set(true);
  state.recording_started_at.set(std::chrono::steady_clock::now());
  state.last_recording_secs.set(0.0);

  try {
    std::thread(audio_level_poller, app, handle).detach();
  } catch (const std::system_error& e) {
    // The recording itself works without a meter.
    log_line("app", std::string("Level meter not started: ") + e.what());
  }

  try {
    std::thread(watch_recording, app, handle, limits).detach();
  } catch (const std::system_error& e) {
    // The capture's own cap still bounds the recording; only the automatic stop is missing.
    log_line("app", std::string("Recording watch not started: ") + e.what());
  }

  log_line("app", "Recording started");
  app->shell.emit_event("recording-status", to_json(RecordingStatus{true, 0.0}));
  set_recorder_phase(app, RecorderPhase::Recording, limits.max_secs);
  emit_status(*app, StatusKind::Recording, started_message);
  grab_cancel_key(app);
  start_dictation_mode(*app, mode);
  return {};
}

void finish_start(const AppHandle& app, Result<std::shared_ptr<AudioHandle>> capture,
                  const RecordingLimits& limits, const std::string& mode) {
  std::shared_ptr<PendingStart> pending = app->state.pending_start.take();
  const Status started = begin_recording(app, std::move(capture), limits, mode);
  if (!pending) return;
  for (const RecordingDone& done : pending->waiters) done(started);
  if (!started) return;
  if (pending->then == PendingStart::Then::Stop) (void)stop_recording_inner(app);
  if (pending->then == PendingStart::Then::Cancel) (void)cancel_recording_inner(app);
}

// A stop or cancel that arrives while the start waits: remembered for when it has begun. A
// cancel wins over a stop.
bool defer_until_started(AppState& state, PendingStart::Then then) {
  std::shared_ptr<PendingStart> pending = state.pending_start.get();
  if (!pending) return false;
  if (pending->then != PendingStart::Then::Cancel) pending->then = then;
  return true;
}

}  // namespace

void start_recording_inner(const AppHandle& app, RecordingDone done) {
  AppState& state = app->state;
  if (state.is_transcribing.get()) return done(Error{"Transcription is still in progress."});
  if (state.is_recording.get()) return done({});
  if (std::shared_ptr<PendingStart> pending = state.pending_start.get()) {
    pending->waiters.push_back(std::move(done));
    return;
  }

  if (Status installed = check_model_installed(*app); !installed) return done(installed);
  if (Status access = check_microphone_access(*app); !access) return done(access);

  // Chosen at the press: the application the user dictates into has the focus now.
  std::string mode = mode_for_next_recording(*app);

  // Queued before the capture opens, so the server normally has the cue first.
  play_sound_cue(*app, SoundCue::Start);

  const AppSettings settings = state.settings.get();
  const RecordingLimits limits{settings.max_recording_secs, settings.auto_stop_silence_secs};
  auto pending = std::make_shared<PendingStart>();
  pending->waiters.push_back(std::move(done));
  state.pending_start.set(pending);
  try {
    // Opening the microphone asks the audio server, which may be slow or not answer at all.
    std::thread([app, limits, device = settings.input_device, mode] {
      auto capture = start_capture(*app->platform.audio, limits.max_secs + kLimitSlackSecs, device);
      app->shell.run_on_main([app, capture = std::move(capture), limits, mode] {
        finish_start(app, capture, limits, mode);
      });
    }).detach();
  } catch (const std::system_error& e) {
    finish_start(app, Error{std::string("Failed to start recording: ") + e.what()}, limits, mode);
  }
}

Status stop_recording_inner(const AppHandle& app) {
  AppState& state = app->state;
  if (!state.is_recording.get()) {
    defer_until_started(state, PendingStart::Then::Stop);
    return {};
  }
  state.is_recording.set(false);
  release_cancel_key(app);

  const double length = take_recording_length(state);

  std::shared_ptr<AudioHandle> handle = state.audio_handle.take();
  if (!handle) {
    set_recorder_phase(app, RecorderPhase::Idle);
    end_dictation_mode(*app);
    return Error{"Recording handle was missing."};
  }
  std::vector<int16_t> samples = handle->stop_and_get_samples();
  handle.reset();
  play_sound_cue(*app, SoundCue::Stop);
  state.pending_samples.set(std::move(samples));

  app->shell.emit_event("recording-status", to_json(RecordingStatus{false, length}));

  if (length < kMinRecordingSecs) {
    state.pending_samples.set(std::nullopt);
    state.live_dictation.take();
    set_recorder_phase(app, RecorderPhase::Idle);
    emit_status(*app, StatusKind::Idle, "Recording was too short to transcribe.");
    end_dictation_mode(*app);
    return {};
  }

  state.delivery_cancelled = false;
  state.is_transcribing.set(true);
  set_recorder_phase(app, RecorderPhase::Transcribing);
  emit_status(*app, StatusKind::Transcribing, "Transcribing audio...");
  try {
    std::thread(run_transcription, app).detach();
  } catch (const std::system_error& e) {
    // Without a job nobody would ever clear the flag and every later start would be refused.
    state.pending_samples.set(std::nullopt);
    state.live_dictation.take();
    set_recorder_phase(app, RecorderPhase::Idle);
    end_dictation_mode(*app);
    state.is_transcribing.set(false);
    return Error{std::string("Failed to start transcription: ") + e.what()};
  }
  return {};
}

Status cancel_recording_inner(const AppHandle& app) {
  AppState& state = app->state;
  if (!state.is_recording.get()) {
    if (!defer_until_started(state, PendingStart::Then::Cancel) && state.is_transcribing.get() &&
        !state.delivery_cancelled.exchange(true))
      log_line("app", "Delivery cancelled");
    return {};
  }
  state.is_recording.set(false);
  release_cancel_key(app);
  const double length = take_recording_length(state);
  if (std::shared_ptr<AudioHandle> handle = state.audio_handle.take()) handle->stop();
  // Phrases already being transcribed are abandoned: nothing of the recording is kept.
  if (std::shared_ptr<LiveDictation> live = state.live_dictation.take()) live->cancel();
  play_sound_cue(*app, SoundCue::Cancel);

  log_line("app", "Recording cancelled");
  app->shell.emit_event("recording-status", to_json(RecordingStatus{false, length}));
  set_recorder_phase(app, RecorderPhase::Idle);
  emit_status(*app, StatusKind::Idle, "Recording cancelled.");
  end_dictation_mode(*app);
  return {};
}

void run_recording_op(const AppHandle& app, RecordingOp op, RecordingDone done) {
  switch (op) {
    case RecordingOp::Start:
      return start_recording_inner(app, std::move(done));
    case RecordingOp::Stop:
      return done(stop_recording_inner(app));
    case RecordingOp::Cancel:
      return done(cancel_recording_inner(app));
    case RecordingOp::Toggle:
      if (recording_or_starting(app->state)) return done(stop_recording_inner(app));
      return start_recording_inner(app, std::move(done));
  }
}

RecordingDone report_failure(const AppHandle& app, std::string who, RecordingDone then) {
  return [app, who = std::move(who), then = std::move(then)](const Status& result) {
    if (!result) {
      log_line("app", who + " failed: " + result.error());
      emit_status(*app, StatusKind::Error, result.error());
    }
    if (then) then(result);
  };
}

void audio_level_poller(AppHandle app, std::shared_ptr<AudioHandle> handle) {
  while (handle->running()) {
    std::this_thread::sleep_for(kLevelInterval);
    app->shell.emit_event("audio-level", level_json(handle->get_level()));
  }
  app->shell.emit_event("audio-level", level_json(0.0f));
}

}  // namespace hq
