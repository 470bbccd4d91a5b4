#include "main/transcription_job.h"

#include <chrono>
#include <string>

#include "audio/voice_activity.h"
#include "base/allocator.h"
#include "delivery/text_injector.h"
#include "main/cancel_key.h"
#include "main/live_dictation.h"
#include "main/modes.h"
#include "main/rewrite.h"
#include "main/sound_cue.h"
#include "main/status.h"
#include "main/vocabulary_usage.h"
#include "store/history.h"
#include "store/paths.h"
#include "text/dictation_joining.h"
#include "text/replacements.h"
#include "whisper/model_path.h"

namespace hq {
namespace {

using Clock = std::chrono::steady_clock;

// Typing this much takes a second or more (20 characters per 10 ms): long enough for the user to
// want to stop it with Escape.
constexpr size_t kLongTypingBytes = 2000;

long long ms_since(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

double unix_time_now() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const double secs = std::chrono::duration<double>(since_epoch).count();
  return secs < 0 ? 0.0 : secs;
}

// `text` followed by `note`, with a space between them when both say something.
std::string with_note(std::string text, std::string_view note) {
  if (note.empty()) return text;
  if (!text.empty()) text += ' ';
  text += note;
  return text;
}

struct Delivered {
  std::string text;                     // without the mode's ending
  std::optional<std::string> raw_text;  // the text before a rewrite that changed it
  std::string mode;
  std::string status_message;
  double transcribe_secs = 0;
  double speech_secs = 0;
};

struct Joining {
  std::string prefix;              // put in front of the text when it continues the last one
  std::optional<uint64_t> window;  // the window with the keyboard focus, where known
};

// Whether this dictation continues the previous one in the window that has the focus now.
// `job_started` is when the recording stopped; the time between dictations runs from the previous
// delivery to this recording's start.
Joining join_to_previous(App& app, const AppSettings& settings, std::string_view text,
                         Clock::time_point job_started) {
  if (!settings.join_dictations || settings.output_mode == OutputMode::ClipboardOnly) return {};
  Joining joining;
  joining.window = app.platform.keyboard->focused_window();
  const auto recording = std::chrono::duration_cast<Clock::duration>(
      std::chrono::duration<double>(app.state.last_recording_secs.get()));
  joining.prefix = std::string(joining_prefix(app.state.last_delivered.get(), text,
                                              job_started - recording, joining.window));
  return joining;
}

// Everything up to the outcome; nothing is reported to the windows here.
Result<Delivered> compute_outcome(const AppHandle& handle, Clock::time_point t0) {
  App& app = *handle;
  // Taken first, so that whatever the outcome its pieces end with this job.
  const std::shared_ptr<LiveDictation> live = app.state.live_dictation.take();
  auto samples = app.state.pending_samples.take();
  if (!samples || samples->empty()) return Error{"No audio recorded."};
  log_line("perf", "[perf] " + std::to_string(samples->size()) + " samples acquired in " +
                       std::to_string(ms_since(t0)) + "ms");

  // The mode chosen when the recording started, as the settings have it now.
  const AppSettings global = app.state.settings.get();
  const std::optional<std::string> active = app.state.active_mode.get();
  const AppliedMode mode = apply_mode(global, active ? *active : default_mode_name(global));
  const AppSettings& settings = mode.settings;
  const auto resource_dir = app.state.resource_dir.get();
  const auto model_path = resolve_model_path(settings.model, resource_dir);
  if (!model_path) return Error{missing_model_message(settings.model, resource_dir)};

  const auto t1 = Clock::now();
  if (Status loaded = app.state.transcriber.ensure_loaded(*model_path, settings.use_gpu);
      !loaded)
    return Error{loaded.error()};
  log_line("perf", "[perf] model load (" + app.state.transcriber.current_backend_label() +
                       "): " + std::to_string(ms_since(t1)) + "ms");

  const auto t2 = Clock::now();
  auto transcript = live ? live->finish(*samples)
                         : app.state.transcriber.transcribe(
                               *samples, settings.language,
                               dictation_prompt(app.state.transcriber, settings.vocabulary, {}));
  if (!transcript) return Error{transcript.error()};
  const double transcribe_secs = std::chrono::duration<double>(Clock::now() - t2).count();
  log_line("perf", "[perf] transcribe (" + app.state.transcriber.current_backend_label() +
                       "): " + std::to_string(ms_since(t2)) + "ms");

  // The user's replacements shape what is delivered and stored; a transcript they empty
  // entirely is treated like one with no speech.
  ReplacedText replaced = apply_replacements(transcript.value(), settings.replacements);
  const std::string replaced_note = replacements_note(replaced, settings.replacements.size());
  if (!replaced_note.empty()) log_line("app", replaced_note);
  std::string text = std::move(replaced.text);
  if (text.find_first_not_of(" \t\r\n") == std::string::npos) text.clear();
  if (text.empty())
    return Delivered{"", std::nullopt, mode.name, "No speech detected.", transcribe_secs};

  // The mode's rewrite by the user's language model; on any failure the text stays as it is.
  std::optional<std::string> raw_text;
  std::string rewrite_note;
  if (mode.rewrite) {
    RewriteStep step =
        rewrite_dictation(app, settings, mode.rewrite->preset, mode.rewrite->prompt, text);
    if (step.text != text) raw_text = std::move(text);
    text = std::move(step.text);
    rewrite_note = std::move(step.note);
  }

  const std::string ending(ending_text(mode.ending));
  const auto t3 = Clock::now();
  const Joining joining = join_to_previous(app, settings, text, t0);
  const bool long_typing = settings.output_mode == OutputMode::AutoPaste &&
                           text.size() > kLongTypingBytes;
  if (long_typing) grab_cancel_key_for_typing(handle);
  // A wait for held keys can last long enough for the user to give up on it with Escape.
  bool escape_held = long_typing;
  InjectOutcome injected = inject_text(
      joining.prefix + text + ending, settings.output_mode, settings.restore_clipboard,
      *app.platform.keyboard, *app.platform.clipboard, sleep_for_pause,
      [&](std::string_view notice) {
        if (!escape_held && notice == kReleaseKeysNotice) {
          grab_cancel_key_while_keys_held(handle);
          escape_held = true;
        }
        emit_status(app, StatusKind::Transcribing, notice);
      },
      &app.state.delivery_cancelled);
  if (escape_held) release_cancel_key(handle);
  if (!injected) {
    app.state.last_delivered.set(std::nullopt);
    return Error{injected.error()};
  }
  log_line("perf", "[perf] inject: " + std::to_string(ms_since(t3)) + "ms");
  const std::string message = injected.value().value_or("");
  // Only text that went into the window is continued; a copy may be pasted anywhere. The ending
  // counts: a dictation after a space or a new line needs no space of its own.
  if (message == kTypedMessage || message == kPastedMessage)
    app.state.last_delivered.set(DeliveredDictation{text + ending, Clock::now(), joining.window});
  else
    app.state.last_delivered.set(std::nullopt);
  // For the history's speaking time, once the text is out: a recording is often mostly the
  // silence around the words.
  const double speech = speech_secs(*samples);
  std::string status = with_note(with_note(message, replaced_note), rewrite_note);
  return Delivered{std::move(text), std::move(raw_text), mode.name, std::move(status),
                   transcribe_secs, speech};
}

}  // namespace

void run_transcription(AppHandle app) {
  const auto t0 = Clock::now();
  app->shell.emit_event("transcription-progress", Json{{"status", "transcribing"}});

  Result<Delivered> outcome = compute_outcome(app, t0);
  // A recording that ended by itself for a reason the user must know says so with the outcome.
  const std::string stop_note = app->state.stop_note.get();

  // The flag is cleared after the outcome's last event: a recording started meanwhile would
  // otherwise have its "Recording started." followed by this job's idle or error status.
  if (!outcome) {
    log_line("app", "Transcription error: " + outcome.error());
    play_sound_cue(*app, SoundCue::Cancel);
    app->shell.emit_event("transcription-error", outcome.error());
    set_recorder_phase(app, RecorderPhase::Idle);
    emit_status(*app, StatusKind::Error,
                stop_note.empty() ? outcome.error() : outcome.error() + " " + stop_note);
    end_dictation_mode(*app);
    app->state.is_transcribing.set(false);
    release_free_memory();
    return;
  }
  const Delivered& done = outcome.value();
  log_line("perf", "[perf] total pipeline: " + std::to_string(ms_since(t0)) + "ms");
  const double timestamp = unix_time_now();
  const double recording_secs = app->state.last_recording_secs.get();
  std::string status_message = with_note(done.status_message, stop_note);
  HistoryEntry entry;
  entry.text = done.text;
  entry.raw_text = done.raw_text;
  entry.timestamp = timestamp;
  entry.transcribe_duration = done.transcribe_secs;
  entry.recording_duration = recording_secs;
  entry.speech_duration = done.speech_secs;
  if (done.mode != kDefaultModeName) entry.mode = done.mode;
  if (Status saved = append_history(std::move(entry)); !saved) {
    // The text was delivered all the same; the user still learns that it is not in the history.
    const std::string note = "Could not save to history: " + saved.error();
    log_line("app", note);
    status_message = with_note(std::move(status_message), note);
  }

  Json result;
  result["text"] = done.text;
  result["timestamp"] = timestamp;
  result["duration"] = done.transcribe_secs;
  app->shell.emit_event("transcription-result", result);
  set_recorder_phase(app, RecorderPhase::Idle);
  emit_status(*app, StatusKind::Idle, status_message);
  end_dictation_mode(*app);
  app->state.is_transcribing.set(false);
  // After the text is out: the user does not wait for this.
  release_free_memory();
}

}  // namespace hq
