#pragma once
// The recording controller: starting and stopping a microphone recording.
//
// The life cycle of a dictation. Its state is not stored as such; it follows from AppState's
// flags, each read under its own lock:
//
//   Starting      pending_start set: the microphone opens on an opener thread
//   Recording     is_recording (with live_dictation when transcribing while speaking: phrases
//                 are transcribed on the live thread meanwhile)
//   Transcribing  is_transcribing: the job thread turns the recording into text
//   Idle          none of these
//
// Operations and the threads they come from. Every change of state happens on the main thread,
// except the job's end, which clears is_transcribing on the job thread after its last event:
//   start    main: "start_recording", the shortcut (press; toggle), the tray, remote start/toggle
//   opened   opener thread -> main (run_on_main): the microphone is open or failed
//   stop     main: "stop_recording", the shortcut (press; release in hold/hybrid), remote stop;
//            watch thread -> main: the length limit
//   silence  watch thread -> main (run_on_main): autoStopSilenceSecs of silence after speech;
//            a stop of the recording it watched, nothing once that one has ended
//   cancel   main: Escape (held only while recording), "cancel_recording", remote cancel
//   job end  job thread: the outcome's events, then is_transcribing cleared
//   quit     main: the event loop ends; detached threads hold the App through their handles
//
//   state \ op   start               stop               cancel           opened
//   Idle         Starting (refused:  nothing            nothing          -
//                no model, permis-
//                sion; Idle)
//   Starting     joins the waiting   remembered: stops  remembered: ends  Recording, then the
//                start               once begun         once begun (wins  remembered stop or
//                                                       over a stop)      cancel; Idle on error
//   Recording    nothing (success)   Transcribing, or   Idle, "Recording  -
//                                    Idle when shorter  cancelled.",
//                                    than 0.35 s        pieces abandoned
//   Transcribing refused: "Trans-    nothing            nothing           -
//                cription is still
//                in progress."
//
//   silence: Recording (the watched one) as stop; any other state, or a later recording: nothing
//
// A job end moves Transcribing to Idle; until its last event has been sent a start is refused, so
// a new recording's events never come before the previous outcome. A watch's stop only acts on
// the recording it watched. tests/unit/test_recording_lifecycle.cpp drives this table, the racy
// orders among them.

#include <functional>
#include <memory>
#include <string>

#include "base/json.h"
#include "base/result.h"
#include "main/app.h"

namespace hq {

class AudioHandle;

// Payload of "recording-status".
struct RecordingStatus {
  bool is_recording = false;
  double duration = 0.0;  // seconds; 0.0 on start
};
Json to_json(const RecordingStatus& status);

inline constexpr double kMinRecordingSecs = 0.35;

// Hears how an operation ended: success (for a start: once the recording runs, or already ran),
// or the error text.
using RecordingDone = std::function<void(const Status&)>;

// The controller's entry points, on the main thread. Their own errors are not reported as events:
// the caller shows or broadcasts the text (run_recording_op and report_failure below).
//
// The start never waits for the audio server on the main thread: the microphone is opened on a
// worker thread and the recording begins back on the main thread, where `done` then runs; a
// refusal calls `done` at once. A start while another one waits joins it. A stop or cancel while
// a start waits is carried out as soon as the recording has begun.
void start_recording_inner(const AppHandle& app, RecordingDone done);
Status stop_recording_inner(const AppHandle& app);

// Ends a running recording and throws it away: no job, no history, nothing delivered; the
// windows hear "Recording cancelled." with state idle. Without a recording it does nothing.
// Main thread.
Status cancel_recording_inner(const AppHandle& app);

// What the shortcut, the pill (through the commands) and the remote control ask of the recording.
// Toggle stops a recording that runs or is starting, and starts one otherwise.
enum class RecordingOp { Start, Stop, Cancel, Toggle };

// The one way in for every caller: runs `op` on the main thread and hands its outcome to `done`,
// at once or, for a start, once the recording has begun or failed.
void run_recording_op(const AppHandle& app, RecordingOp op, RecordingDone done);

// The failure report of callers without a window to answer (the shortcut, the remote control):
// "<who> failed: <error>" in app.log and the error as "app-status" with state error; a success
// reports nothing. `then`, when given, hears the outcome afterwards.
RecordingDone report_failure(const AppHandle& app, std::string who, RecordingDone then = {});

// What the live transcription tells of each finished piece while `recording` runs: the text so
// far, as "live-transcript" {"text"} for the pill, when "showLiveWords" is on. Sent from the main
// thread and only while that recording is the running one, so no piece's words come after its
// stop or cancel (the pill clears them there) or into a later recording.
std::function<void(const std::string&)> live_words_listener(
    const AppHandle& app, const std::shared_ptr<AudioHandle>& recording);

// Payload of "audio-level": the level with the fewest decimal digits that still name it (0.1, not
// 0.10000000149011612).
Json level_json(float level);

// Body of the level poller thread: "audio-level" every 80 ms while `handle` runs, then one 0.0.
void audio_level_poller(AppHandle app, std::shared_ptr<AudioHandle> handle);

}  // namespace hq
