// The recording controller over the real PulseAudio capture, seen through the events a window
// receives (a recording shell). The transcription job is the real one, held at its first event
// while the test looks at the recording it is about to take.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "audio/capture.h"
#include "main/recording.h"
#include "platform/linux/pulse_audio_backend.h"
#include "support/fake_shell.h"
#include "support/pulse_server.h"
#include "support/recording_start.h"
#include "support/signal_match.h"
#include "support/temp_dir.h"
#include "support/test_platform.h"

namespace hq {

namespace {

using namespace std::chrono_literals;
using testing::FakeShell;
using testing::RecordedEvent;

class RecordingWithPulse : public ::testing::Test {
 protected:
  void SetUp() override {
    speech_ = testing::make_speech(folder_.path(), "Quiet lanterns drift across the harbour.");
    ASSERT_GT(speech_.samples.size(), 16000u) << "espeak-ng or sox failed";
    ASSERT_TRUE(server_.start("float32le", 48000, 2));
    PlatformServices services = os_.services();
    services.audio = make_pulse_audio_backend();
    app_ = std::make_shared<App>(shell_, AppSettings{}, std::move(services));
    shell_.hold_event("transcription-progress");
  }

  void TearDown() override {
    shell_.release_held();
    (void)stop_recording_inner(app_);
    // Pollers and the job hold copies of the handle and talk to the shell until they end.
    while (app_.use_count() > 1) std::this_thread::sleep_for(5ms);
  }

  // Everything but the level reports, as name and payload text, from the `from`th on.
  std::vector<std::string> status_events(size_t from = 0) const {
    std::vector<std::string> out;
    for (const auto& e : shell_.events()) {
      // The level and the mode's choice have their own tests; these are the recorder's events.
      if (e.name == "audio-level" || e.name == "mode-choice") continue;
      Json payload = e.payload;
      // The recorder's step and clock differ from run to run; its state is compared.
      if (e.name == "app-status")
        for (const char* key : {"recorderStep", "recordingElapsed", "recordingLimit"})
          payload.erase(key);
      out.push_back(e.name + " " + payload.dump());
    }
    out.erase(out.begin(), out.begin() + static_cast<ptrdiff_t>(std::min(from, out.size())));
    return out;
  }

  std::string app_status(const char* state, const char* message, double secs) const {
    return std::string("app-status ") + Json{{"state", state},
                                             {"message", message},
                                             {"recordingDuration", secs},
                                             {"canAutoPaste", true},
                                             {"outputMode", "autoPaste"},
                                             {"recorder", state}}
                                            .dump();
  }

  static std::string recording_status(bool on, double secs) {
    return "recording-status " + to_json(RecordingStatus{on, secs}).dump();
  }

  testing::RecordingConfigRoot config_root_;
  testing::TempDir folder_;
  testing::Speech speech_;
  testing::PulseServer server_;
  FakeShell shell_;
  testing::TestPlatform os_;
  AppHandle app_;
};

TEST_F(RecordingWithPulse, StartStopAndRefusalsSendTheirEventsInOrder) {
  AppState& state = app_->state;

  ASSERT_TRUE(testing::start_and_wait(app_));
  EXPECT_EQ(status_events(), (std::vector<std::string>{
                                 recording_status(true, 0.0),
                                 app_status("recording", "Recording started.", 0.0),
                             }));
  EXPECT_TRUE(state.is_recording.get());
  EXPECT_EQ(state.last_recording_secs.get(), 0.0);
  const auto handle = state.audio_handle.get();
  ASSERT_TRUE(handle);

  // A second start changes nothing.
  ASSERT_TRUE(testing::start_and_wait(app_));
  EXPECT_EQ(state.audio_handle.get(), handle);
  EXPECT_EQ(status_events().size(), 2u);

  ASSERT_TRUE(server_.play(speech_.wav));
  ASSERT_TRUE(stop_recording_inner(app_));
  const double length = state.last_recording_secs.get();
  EXPECT_GT(length, 1.0);
  // The job's own first event may already follow these.
  std::vector<std::string> stopped = status_events(2);
  stopped.resize(std::min<size_t>(stopped.size(), 2));
  EXPECT_EQ(stopped, (std::vector<std::string>{
                         recording_status(false, length),
                         app_status("transcribing", "Transcribing audio...", length),
                     }));
  EXPECT_FALSE(state.is_recording.get());
  EXPECT_FALSE(state.audio_handle.get());

  // The job is handed the whole recording, at 16 kHz.
  ASSERT_TRUE(shell_.wait_until_held());
  {
    const auto samples = state.pending_samples.get();
    ASSERT_TRUE(samples);
    EXPECT_NEAR(samples->size() / 16000.0, length, 0.2);
    EXPECT_GE(testing::best_correlation(speech_.samples, *samples), 0.9);
  }

  // While the job runs: a start is refused, a stop does nothing.
  ASSERT_TRUE(state.is_transcribing.get());
  const Status refused = testing::start_and_wait(app_);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Transcription is still in progress.");
  EXPECT_TRUE(stop_recording_inner(app_));
  EXPECT_EQ(status_events().size(), 5u);  // the four above and the job's progress

  shell_.release_held();
  for (int i = 0; i < 1000 && state.is_transcribing.get(); ++i) std::this_thread::sleep_for(5ms);
  ASSERT_FALSE(state.is_transcribing.get());
  // The model file here is empty: the job ends with its error.
  // The level meter's last report may come after it on a busy machine, and the mode's choice
  // follows the job's end: neither is the job's own event.
  ASSERT_TRUE(shell_.wait_for([](const std::vector<RecordedEvent>& events) {
    auto last = std::find_if(events.rbegin(), events.rend(),
                             [](const RecordedEvent& e) {
                               return e.name != "audio-level" && e.name != "mode-choice";
                             });
    return last != events.rend() && last->name == "app-status";
  }));
  const auto job_events = status_events(4);
  ASSERT_EQ(job_events.size(), 3u);
  EXPECT_EQ(job_events[0], "transcription-progress {\"status\":\"transcribing\"}");
  EXPECT_EQ(job_events[1].rfind("transcription-error ", 0), 0u);

  // Too short: reported, nothing handed on.
  ASSERT_TRUE(testing::start_and_wait(app_));
  ASSERT_TRUE(stop_recording_inner(app_));
  const double short_length = state.last_recording_secs.get();
  EXPECT_LT(short_length, kMinRecordingSecs);
  EXPECT_EQ(status_events(7),
            (std::vector<std::string>{
                recording_status(true, 0.0),
                app_status("recording", "Recording started.", 0.0),
                recording_status(false, short_length),
                app_status("idle", "Recording was too short to transcribe.", short_length),
            }));
  EXPECT_FALSE(state.pending_samples.get());
  EXPECT_FALSE(state.is_transcribing.get());
  EXPECT_EQ(shell_.events_named("transcription-progress").size(), 1u);

  // Stop without a recording: silent success.
  EXPECT_TRUE(stop_recording_inner(app_));
  EXPECT_EQ(status_events().size(), 11u);

  std::ifstream log(config_root_.path() / "app.log");
  std::stringstream text;
  text << log.rdbuf();
  EXPECT_NE(text.str().find("] Recording started\n"), std::string::npos) << text.str();
}

TEST_F(RecordingWithPulse, LevelReportsFollowTheRecordingAndEndWithOneZero) {
  ASSERT_TRUE(testing::start_and_wait(app_));
  ASSERT_TRUE(server_.play(speech_.wav));
  ASSERT_TRUE(stop_recording_inner(app_));
  const double length = app_->state.last_recording_secs.get();

  // The poller ends once the capture has; after that nothing more arrives.
  ASSERT_TRUE(shell_.wait_for([](const std::vector<RecordedEvent>& events) {
    return std::count_if(events.begin(), events.end(),
                         [](auto& e) { return e.name == "audio-level" && e.payload == 0.0; }) > 0;
  }));
  std::this_thread::sleep_for(300ms);
  const auto levels = shell_.events_named("audio-level");
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(shell_.events_named("audio-level").size(), levels.size());

  ASSERT_GE(levels.size(), 2u);
  EXPECT_EQ(levels.back().payload, Json(0.0));
  const double expected = length / 0.080;
  EXPECT_GE(levels.size(), expected / 2);
  EXPECT_LE(levels.size(), expected + 2);
  double loudest = 0;
  for (const auto& level : levels) {
    ASSERT_TRUE(level.payload.is_number());
    const double value = level.payload.get<double>();
    EXPECT_GE(value, 0.0);
    EXPECT_LE(value, 1.0);
    loudest = std::max(loudest, value);
  }
  EXPECT_GT(loudest, 0.2);  // speech was heard
}

}  // namespace
}  // namespace hq
