// The recording's life cycle (the table in main/recording.h) driven through the real controller and
// transcription job over the test platform: every state against every operation, and the orders
// that threads can produce (a stop or cancel while the microphone opens, a start while the job
// sends its last events, quit during a transcription, cancel while phrases are transcribed in the
// background). The test's thread is the main thread: work that other threads queue there runs when
// the test pumps, as in the program.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "main/live_dictation.h"
#include "main/recording.h"
#include "main/remote_control.h"
#include "main/status.h"
#include "main/windows.h"
#include "store/settings.h"
#include "support/fake_shell.h"
#include "support/main_loop_shell.h"
#include "support/temp_dir.h"
#include "support/test_platform.h"

namespace hq {
namespace {

using namespace std::chrono_literals;

using testing::MainLoopShell;

enum class State { Idle, Starting, Recording, Transcribing };

const char* name(State s) {
  switch (s) {
    case State::Idle:
      return "Idle";
    case State::Starting:
      return "Starting";
    case State::Recording:
      return "Recording";
    case State::Transcribing:
      return "Transcribing";
  }
  return "?";
}

// One running program over the test platform.
struct Program {
  Program() : app(std::make_shared<App>(shell, AppSettings{}, os.services())) {
    shell.tray_items = tray_menu_items();  // as start-up builds it
  }
  ~Program() {
    shell.release_held();
    // A test that let go of the program has nothing more to end (the platform went with it).
    if (app) {
      os.audio->unanswered = false;
      shell.pump_until([&] { return !app->state.pending_start.get(); });
      (void)cancel_recording_inner(app);
      // The opener, pollers and the job hold copies of the handle until they end.
      shell.pump_until([&] { return app.use_count() == 1; });
    }
  }

  // The state as the table derives it from the flags.
  State state() const {
    if (app->state.is_transcribing.get()) return State::Transcribing;
    if (app->state.is_recording.get()) return State::Recording;
    if (app->state.pending_start.get()) return State::Starting;
    return State::Idle;
  }

  // A start whose answer is kept: `answers` has one entry per finished start.
  void start() {
    start_recording_inner(app, [this](const Status& s) { answers.push_back(s ? "" : s.error()); });
  }
  bool settle(State s) {
    return shell.pump_until([&] { return state() == s; });
  }
  // Older than the shortest recording that is transcribed.
  void age_recording() {
    app->state.recording_started_at.set(std::chrono::steady_clock::now() - 1s);
  }

  // Brings the program into `s`. Starting waits on an audio server that does not answer;
  // Transcribing holds the job at its first event.
  void enter(State s) {
    if (s == State::Idle) return;
    if (s == State::Starting) {
      os.audio->unanswered = true;
      start();
      ASSERT_EQ(state(), State::Starting);
      return;
    }
    start();
    ASSERT_TRUE(settle(State::Recording));
    if (s == State::Transcribing) {
      shell.hold_event("transcription-progress");
      age_recording();
      ASSERT_TRUE(stop_recording_inner(app));
      ASSERT_TRUE(shell.wait_until_held());
    }
    answers.clear();
  }
  // Lets whatever `enter` held go on, and waits until nothing is pending.
  void let_go() {
    os.audio->unanswered = false;
    shell.release_held();
    shell.pump_until([&] { return !app->state.pending_start.get(); });
  }

  // The messages of "app-status" from the `from`th event on.
  std::vector<std::string> statuses(size_t from = 0) const {
    std::vector<std::string> out;
    const auto events = shell.events();
    for (size_t i = from; i < events.size(); ++i)
      if (events[i].name == "app-status") out.push_back(events[i].payload["message"]);
    return out;
  }

  // The recorder's state that each of those statuses carries.
  std::vector<std::string> recorders(size_t from = 0) const {
    std::vector<std::string> out;
    const auto events = shell.events();
    for (size_t i = from; i < events.size(); ++i)
      if (events[i].name == "app-status") out.push_back(events[i].payload["recorder"]);
    return out;
  }
  // The identifiers of the tray menu, separators left out.
  std::vector<std::string> tray_ids() const {
    std::vector<std::string> ids;
    for (const TrayItem& item : shell.current_tray_items())
      if (!item.id.empty()) ids.push_back(item.id);
    return ids;
  }

  testing::RecordingConfigRoot root;
  MainLoopShell shell;
  testing::TestPlatform os;
  AppHandle app;
  std::vector<std::string> answers;
};

struct Lifecycle : ::testing::Test, Program {};

enum class Op { Start, Stop, Cancel };

struct Row {
  State from;
  Op op;
  State to;                          // once everything held has been let go and has settled
  std::vector<std::string> said;     // the statuses from the operation on
  std::vector<std::string> answers;  // of the starts, "" for success
};

TEST(LifecycleTable, EveryStateAgainstEveryOperation) {
  const std::string refused = "Transcription is still in progress.";
  const std::string started = "Recording started.";
  const std::string too_short = "Recording was too short to transcribe.";
  const std::string cancelled = "Recording cancelled.";
  // The test platform's microphone records nothing: a transcribed recording ends in this error.
  const std::string empty = "No audio recorded.";
  const std::vector<Row> table = {
      {State::Idle, Op::Start, State::Recording, {started}, {""}},
      {State::Idle, Op::Stop, State::Idle, {}, {}},
      {State::Idle, Op::Cancel, State::Idle, {}, {}},
      // Both starts are answered by the one recording.
      {State::Starting, Op::Start, State::Recording, {started}, {"", ""}},
      {State::Starting, Op::Stop, State::Idle, {started, too_short}, {""}},
      {State::Starting, Op::Cancel, State::Idle, {started, cancelled}, {""}},
      {State::Recording, Op::Start, State::Recording, {}, {""}},
      {State::Recording, Op::Stop, State::Idle, {"Transcribing audio...", empty}, {}},
      {State::Recording, Op::Cancel, State::Idle, {cancelled}, {}},
      {State::Transcribing, Op::Start, State::Idle, {empty}, {refused}},
      {State::Transcribing, Op::Stop, State::Idle, {empty}, {}},
      {State::Transcribing, Op::Cancel, State::Idle, {empty}, {}},
  };
  for (const Row& row : table) {
    SCOPED_TRACE(std::string(name(row.from)) + " + op " + std::to_string(int(row.op)));
    auto f = std::make_unique<Program>();  // a fresh program per row
    f->enter(row.from);
    ASSERT_EQ(f->state(), row.from);
    const size_t mark = f->shell.events().size();
    if (row.op == Op::Start) f->start();
    if (row.op == Op::Stop) {
      f->age_recording();
      ASSERT_TRUE(stop_recording_inner(f->app));
    }
    if (row.op == Op::Cancel) {
      ASSERT_TRUE(cancel_recording_inner(f->app));
    }
    f->let_go();
    EXPECT_TRUE(f->settle(row.to)) << "ended in " << name(f->state());
    // A job's outcome comes after its state changed: wait for the last status.
    f->shell.pump_until([&] { return f->statuses(mark).size() >= row.said.size(); }, 2s);
    EXPECT_EQ(f->statuses(mark), row.said);
    EXPECT_EQ(f->answers, row.answers);
    // Each status carries the recorder's state right after the change it announces.
    std::vector<std::string> expected_recorders;
    for (const std::string& said : row.said)
      expected_recorders.push_back(said == started                  ? "recording"
                                   : said == "Transcribing audio..." ? "transcribing"
                                                                     : "idle");
    EXPECT_EQ(f->recorders(mark), expected_recorders);
    const std::string first_item = row.to == State::Recording ? "stop" : "start";
    f->shell.pump_until([&] { return f->tray_ids().front() == first_item; }, 2s);
    EXPECT_EQ(f->tray_ids().front(), first_item);
  }
}

// A status that another part of the program sends while a recording runs (a failed download, a
// saved setting) says what that part did, and still that the recorder records.
TEST_F(Lifecycle, StatusesFromElsewhereCarryTheRecordersState) {
  emit_status(*app, StatusKind::Idle, "Hushquill ready.");
  const Json before = shell.events_named("app-status").back().payload;
  EXPECT_EQ(before["recorder"], "idle");
  EXPECT_EQ(before["recordingElapsed"], 0.0);
  EXPECT_EQ(before["recordingLimit"], 0);

  enter(State::Recording);
  emit_status(*app, StatusKind::Error, "Download request failed: Couldn't connect to server");
  emit_status(*app, StatusKind::Idle, "Settings saved.");
  const auto sent = shell.events_named("app-status");
  for (const auto* e : {&sent[sent.size() - 2], &sent.back()}) {
    EXPECT_EQ(e->payload["recorder"], "recording") << e->payload.dump();
    EXPECT_EQ(e->payload["recordingLimit"], 120);
    EXPECT_GE(e->payload["recordingElapsed"].get<double>(), 0.0);
    // One change since the ready status: the start.
    EXPECT_EQ(e->payload["recorderStep"].get<uint64_t>(),
              before["recorderStep"].get<uint64_t>() + 1);
  }
  EXPECT_EQ(sent.back().payload["state"], "idle");
  // The five keys every window reads come first, in their order.
  std::vector<std::string> keys;
  for (const auto& [key, value] : sent.back().payload.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"state", "message", "recordingDuration",
                                            "canAutoPaste", "outputMode", "recorder",
                                            "recorderStep", "recordingElapsed", "recordingLimit"}));
}

// With modes besides "Default", the dictation's entries are followed by a submenu that picks the
// next dictation's mode, the picked one checked; "Default" alone leaves the menu as it was.
TEST(TrayMenu, PicksTheNextDictationsModeInASubmenu) {
  EXPECT_EQ(tray_menu_items(RecorderPhase::Idle, false, {{"Default"}, std::nullopt}),
            tray_menu_items());
  const auto picker = [](RecorderPhase phase, std::optional<std::string> next) {
    const std::vector<TrayItem> menu =
        tray_menu_items(phase, false, {{"Default", "Terminal", "Q&A"}, next});
    const std::size_t at = phase == RecorderPhase::Recording ? 2 : 1;
    EXPECT_EQ(menu.size(), tray_menu_items(phase).size() + 1);
    EXPECT_EQ(menu[at].label, "Mode for Next Dictation");
    return menu[at].submenu;
  };
  const std::vector<TrayItem> automatic{{"next-mode", "Automatic", true, true},
                                        {"", ""},
                                        {"next-mode:Default", "Default", true, false},
                                        {"next-mode:Terminal", "Terminal", true, false},
                                        {"next-mode:Q&A", "Q&A", true, false}};
  EXPECT_EQ(picker(RecorderPhase::Idle, std::nullopt), automatic);
  std::vector<TrayItem> terminal = automatic;
  terminal[0].checked = false;
  terminal[3].checked = true;
  // A dictation under way: the pick is for the one after it.
  EXPECT_EQ(picker(RecorderPhase::Recording, "Terminal"), terminal);
  EXPECT_EQ(next_mode_item_id("Terminal"), "next-mode:Terminal");
  EXPECT_EQ(next_mode_item_id(std::nullopt), "next-mode");
}

// The tray's next-mode entries pick as the pill does: the menu checks the pick, the dictation that
// starts uses it up, and a mode deleted since the menu was built is refused with the reason.
TEST_F(Lifecycle, TrayPicksTheNextDictationsMode) {
  AppSettings settings;
  Mode terminal;
  terminal.name = "Terminal";
  settings.modes.push_back(terminal);
  app->state.settings.set(settings);
  const auto checked = [&] {
    std::vector<std::string> labels;
    for (const TrayItem& item : shell.current_tray_items())
      for (const TrayItem& entry : item.submenu)
        if (entry.checked.value_or(false)) labels.push_back(entry.label);
    return labels;
  };
  using Labels = std::vector<std::string>;
  show_recorder_state(app);
  EXPECT_EQ(checked(), Labels{"Automatic"});

  on_tray_menu(app, next_mode_item_id("terminal"));  // names ignore case
  EXPECT_EQ(app->state.next_mode.get(), "Terminal");
  EXPECT_EQ(checked(), Labels{"Terminal"});
  EXPECT_EQ(shell.events_named("mode-choice").back().payload["nextMode"], "Terminal");

  on_tray_menu(app, "start");
  ASSERT_TRUE(settle(State::Recording));
  shell.pump_until([&] { return app->state.active_mode.get() == "Terminal" && checked() == Labels{"Automatic"}; }, 2s);
  EXPECT_EQ(app->state.active_mode.get(), "Terminal");
  EXPECT_EQ(checked(), Labels{"Automatic"});
  on_tray_menu(app, "cancel");
  ASSERT_TRUE(settle(State::Idle));

  on_tray_menu(app, next_mode_item_id("Gone"));
  EXPECT_EQ(statuses().back(), "Unknown mode: Gone");
  EXPECT_EQ(app->state.next_mode.get(), std::nullopt);
  on_tray_menu(app, next_mode_item_id("Terminal"));
  on_tray_menu(app, next_mode_item_id(std::nullopt));
  EXPECT_EQ(app->state.next_mode.get(), std::nullopt);
  EXPECT_EQ(checked(), Labels{"Automatic"});
}

// The tray offers what applies and marks a dictation; a pill the user hid comes back while the
// dictation runs and goes again when it has ended.
TEST_F(Lifecycle, TrayAndHiddenPillFollowTheRecorder) {
  const std::vector<std::string> idle_menu{"start", "settings", "hide", "quit"};
  EXPECT_EQ(tray_menu_items().size(), 7u);  // with three separators
  EXPECT_EQ(tray_ids(), idle_menu);

  on_tray_menu(app, "hide");
  EXPECT_FALSE(shell.pill_visible);
  EXPECT_EQ(tray_ids(), (std::vector<std::string>{"start", "settings", "show", "quit"}));
  on_tray_menu(app, "hide");  // hidden already: nothing more
  EXPECT_EQ(shell.hidden.size(), 1u);

  on_tray_menu(app, "start");
  ASSERT_TRUE(settle(State::Recording));
  shell.pump_until([&] { return shell.pill_visible && shell.tray_look == TrayLook::Recording; }, 2s);
  EXPECT_TRUE(shell.pill_visible);
  EXPECT_EQ(shell.tray_look, TrayLook::Recording);
  EXPECT_EQ(tray_ids(), (std::vector<std::string>{"stop", "cancel", "settings", "show", "quit"}));

  shell.hold_event("transcription-progress");
  age_recording();
  on_tray_menu(app, "stop");
  ASSERT_TRUE(shell.wait_until_held());
  shell.pump_until([&] { return shell.tray_look == TrayLook::Transcribing; }, 2s);
  EXPECT_EQ(shell.tray_look, TrayLook::Transcribing);
  EXPECT_TRUE(shell.pill_visible);
  const std::vector<TrayItem> menu = shell.current_tray_items();
  EXPECT_EQ(menu.front(), (TrayItem{"transcribing", "Transcribing...", false}));

  // Once it has ended the pill stays a while for the outcome to be read, unless the user hides it.
  app->state.hidden_pill_linger = 1h;
  shell.release_held();
  ASSERT_TRUE(settle(State::Idle));
  shell.pump_until([&] { return shell.tray_look == TrayLook::Idle; }, 2s);
  EXPECT_TRUE(shell.pill_visible);
  on_tray_menu(app, "show");
  on_tray_menu(app, "hide");
  EXPECT_FALSE(shell.pill_visible);
  EXPECT_EQ(shell.tray_look, TrayLook::Idle);

  // Without that while, it goes as the dictation ends.
  app->state.hidden_pill_linger = 0ms;
  on_tray_menu(app, "start");
  ASSERT_TRUE(settle(State::Recording));
  on_tray_menu(app, "cancel");
  shell.pump_until([&] { return !shell.pill_visible; }, 2s);
  EXPECT_FALSE(shell.pill_visible);

  // Shown again by the user, it stays after the next dictation.
  on_tray_menu(app, "show");
  EXPECT_TRUE(shell.pill_visible);
  EXPECT_EQ(tray_ids(), idle_menu);
  on_tray_menu(app, "start");
  ASSERT_TRUE(settle(State::Recording));
  on_tray_menu(app, "cancel");
  // The idle tray comes with the pill's look for the ended dictation.
  shell.pump_until([&] { return statuses().back() == "Recording cancelled." && shell.tray_look == TrayLook::Idle; }, 2s);
  EXPECT_EQ(statuses().back(), "Recording cancelled.");
  EXPECT_TRUE(shell.pill_visible);
}

TEST_F(Lifecycle, StopThenCancelDuringTheStartEndWithTheCancel) {
  enter(State::Starting);
  ASSERT_TRUE(stop_recording_inner(app));
  ASSERT_TRUE(cancel_recording_inner(app));
  ASSERT_TRUE(stop_recording_inner(app));
  let_go();
  ASSERT_TRUE(settle(State::Idle));
  EXPECT_EQ(statuses(), (std::vector<std::string>{"Recording started.", "Recording cancelled."}));
  EXPECT_EQ(shell.events_named("transcription-progress").size(), 0u);
}

TEST_F(Lifecycle, AStartWhileTheJobSendsItsOutcomeWaitsForIt) {
  enter(State::Recording);
  shell.hold_event("transcription-error");
  age_recording();
  ASSERT_TRUE(stop_recording_inner(app));
  ASSERT_TRUE(shell.wait_until_held());

  // The job has its outcome but has not said it all: still transcribing.
  start();
  EXPECT_EQ(answers, (std::vector<std::string>{"Transcription is still in progress."}));
  shell.release_held();
  ASSERT_TRUE(settle(State::Idle));

  start();
  ASSERT_TRUE(settle(State::Recording));
  // The outcome's status comes before the next recording's.
  const auto said = statuses();
  ASSERT_GE(said.size(), 2u);
  EXPECT_EQ(said[said.size() - 2], "No audio recorded.");
  EXPECT_EQ(said.back(), "Recording started.");
}

TEST_F(Lifecycle, QuitDuringATranscriptionEndsTheLoopAndTheJobFinishesAlone) {
  enter(State::Transcribing);
  std::promise<Status> answered;
  run_remote_verb(app, RemoteVerb::Quit, [&](const Status& s) { answered.set_value(s); });
  EXPECT_TRUE(answered.get_future().get());
  shell.pump_for(50ms);
  EXPECT_EQ(shell.quit_code, 0);

  // The program lets go of its handle; the job keeps the App until it has ended.
  const std::weak_ptr<App> left = app;
  app.reset();
  EXPECT_FALSE(left.expired());
  shell.release_held();
  EXPECT_TRUE(shell.pump_until([&] { return left.expired(); }));
  EXPECT_EQ(shell.events_named("transcription-error").size(), 1u);
}

// 10-ms blocks at 16 kHz: voiced syllables for `voice_secs`, then faint hiss.
std::vector<std::vector<float>> speech_then_pause(double voice_secs, double pause_secs) {
  std::vector<std::vector<float>> blocks;
  uint32_t seed = 7;
  const int total = int((voice_secs + pause_secs) * 100);
  for (int b = 0; b < total; ++b) {
    std::vector<float> block(160);
    for (size_t i = 0; i < block.size(); ++i) {
      seed = seed * 1664525u + 1013904223u;
      float v = 0.002f * (float(seed >> 8) / float(1u << 24) - 0.5f);
      const double t = (b * 160.0 + double(i)) / 16000.0;
      if (t < voice_secs && std::fmod(t, 0.25) < 0.18) {
        for (int h = 1; h <= 12; ++h) v += 0.25f / h * float(std::sin(2 * M_PI * 180.0 * h * t));
      }
      block[i] = v;
    }
    blocks.push_back(std::move(block));
  }
  return blocks;
}

// Silence after speech: the recording watch asks the main thread to stop the recording it
// watched. The microphone hands over its blocks at once, so the watch's first look hears the pause.
struct SilenceStop : Lifecycle {
  void SetUp() override {
    AppSettings settings;
    settings.auto_stop_silence_secs = 1.0;
    app->state.settings.set(settings);
    os.audio->f32_blocks = speech_then_pause(1.0, 2.0);
    start();
    ASSERT_TRUE(settle(State::Recording));
    // Long enough to be transcribed; the watch's stop waits in the queue until the test pumps.
    age_recording();
  }
  // The job's outcome: the recording holds audio, the test's model file is empty.
  std::string unusable_model() const {
    return "Failed to load model with cpu backend: " +
           (root.path() / "models/ggml-tiny.en.bin").string() +
           " is not a valid whisper model: the file is too short";
  }
};

TEST_F(SilenceStop, StopsTheRecordingItWatchedAndItIsTranscribed) {
  // (The job may end before a look at the state could catch it transcribing: the statuses tell.)
  ASSERT_TRUE(settle(State::Idle));
  shell.pump_until([&] { return statuses().size() >= 3; }, 2s);
  EXPECT_EQ(statuses(),
            (std::vector<std::string>{"Recording started.", "Transcribing audio...",
                                      unusable_model()}));
}

TEST_F(SilenceStop, ComingAfterTheUsersStopLeavesTheNextRecordingAlone) {
  // The watch's stop waits for the main thread while the user stops the recording there.
  ASSERT_TRUE(shell.wait_until_queued());
  ASSERT_TRUE(stop_recording_inner(app));
  // The job needs no main thread: the next recording starts before the watch's stop has run.
  for (int i = 0; i < 1000 && state() != State::Idle; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(state(), State::Idle);
  os.audio->f32_blocks.clear();  // the next recording hears nothing, so its own watch stays quiet
  start();
  ASSERT_TRUE(settle(State::Recording));
  shell.pump_for(200ms);
  EXPECT_EQ(state(), State::Recording);
  EXPECT_EQ(statuses(), (std::vector<std::string>{"Recording started.", "Transcribing audio...",
                                                  unusable_model(), "Recording started."}));
}

TEST_F(Lifecycle, CancelWhilePhrasesAreTranscribedInTheBackgroundKeepsNothing) {
  AppSettings live;
  live.transcribe_while_speaking = true;
  app->state.settings.set(live);
  os.audio->f32_blocks = speech_then_pause(2.0, 1.0);  // one finished phrase, handed to a piece
  enter(State::Recording);
  ASSERT_TRUE(app->state.live_dictation.get());
  ASSERT_TRUE(os.audio->wait_until_delivered());

  ASSERT_TRUE(cancel_recording_inner(app));
  EXPECT_EQ(state(), State::Idle);
  EXPECT_FALSE(app->state.live_dictation.get());
  shell.pump_for(200ms);
  EXPECT_EQ(statuses(), (std::vector<std::string>{"Recording started.", "Recording cancelled."}));
  EXPECT_TRUE(shell.events_named("transcription-progress").empty());
  EXPECT_TRUE(shell.events_named("transcription-result").empty());
  EXPECT_FALSE(app->state.pending_samples.get());
}

}  // namespace
}  // namespace hq
