#pragma once
// The recording controller: starting and stopping a microphone recording.

#include <functional>
#include <memory>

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

// Hears how a start ended: success once the recording runs (or already ran), or the error text.
using StartDone = std::function<void(const Status&)>;

// Both run on the main thread (commands, hotkey handler). Their own errors are not reported as
// events: the caller shows or broadcasts the text.
//
// The start never waits for the audio server on the main thread: the microphone is opened on a
// worker thread and the recording begins back on the main thread, where `done` then runs; a
// refusal calls `done` at once. A start while another one waits joins it. A stop or cancel while
// a start waits is carried out as soon as the recording has begun.
void start_recording_inner(const AppHandle& app, StartDone done);
Status stop_recording_inner(const AppHandle& app);

// Ends a running recording and throws it away: no job, no history, nothing delivered; the
// windows hear "Recording cancelled." with state idle. Without a recording it does nothing.
// Main thread.
Status cancel_recording_inner(const AppHandle& app);

// The commands "stop_recording" and "cancel_recording": null on success. ("start_recording"
// answers from start_recording_inner's `done`.)
Result<Json> stop_recording(const AppHandle& app);
Result<Json> cancel_recording(const AppHandle& app);

// Payload of "audio-level": the level with the fewest decimal digits that still name it (0.1, not
// 0.10000000149011612).
Json level_json(float level);

// Body of the level poller thread: "audio-level" every 80 ms while `handle` runs, then one 0.0.
void audio_level_poller(AppHandle app, std::shared_ptr<AudioHandle> handle);

}  // namespace hq
