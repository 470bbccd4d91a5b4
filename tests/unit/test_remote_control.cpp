// The remote control's command line and what each verb does in the running program.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "main/recording.h"
#include "main/remote_control.h"
#include "store/paths.h"
#include "support/case_name.h"
#include "support/fake_shell.h"
#include "support/files.h"
#include "support/temp_dir.h"
#include "support/test_platform.h"

namespace hq {
namespace {

using testing::FakeShell;
using Kind = CommandLine::Kind;

// A start answers once the microphone is open (on the opening thread here): waits for the reply.
Status run_verb(const AppHandle& app, RemoteVerb verb) {
  // The promise is shared with the callback, so a reply that comes after the wait below has given
  // up still finds a live promise to set. A verb must reply just once: a second set_value would
  // throw.
  auto reply = std::make_shared<std::promise<Status>>();
  std::future<Status> answered = reply->get_future();
  run_remote_verb(app, verb, [reply](const Status& result) { reply->set_value(result); });
  // The limit turns a verb that never replies into a failed Status instead of a test run that
  // hangs. The future is read only once it is ready, because get() would otherwise block without
  // limit.
  if (answered.wait_for(std::chrono::seconds(10)) != std::future_status::ready)
    return Error{"no reply"};
  return answered.get();
}

// One command line and what parsing it must give. The defaults let a row name only what differs: a
// launch or help row needs just its arguments and kind.
struct LineCase {
  std::vector<std::string> args;
  Kind kind;
  // Left empty for a line that is not a verb; the test then does not look at the parsed verb at
  // all.
  std::optional<RemoteVerb> verb = std::nullopt;
  // Compared in every row, so a line that parses must also leave the problem text empty.
  std::string problem = {};
};

class CommandLineTable : public ::testing::TestWithParam<LineCase> {};

TEST_P(CommandLineTable, ParsesOrRefuses) {
  const LineCase& c = GetParam();
  const CommandLine line = parse_command_line(c.args);
  EXPECT_EQ(line.kind, c.kind);
  if (c.verb) {
    EXPECT_EQ(line.verb, *c.verb);
  }
  EXPECT_EQ(line.problem, c.problem);
}

INSTANTIATE_TEST_SUITE_P(
    RemoteControl, CommandLineTable,
    ::testing::Values(
        LineCase{{}, Kind::Launch}, LineCase{{"toggle"}, Kind::Verb, RemoteVerb::Toggle},
        LineCase{{"start"}, Kind::Verb, RemoteVerb::Start},
        LineCase{{"stop"}, Kind::Verb, RemoteVerb::Stop},
        LineCase{{"cancel"}, Kind::Verb, RemoteVerb::Cancel},
        LineCase{{"show"}, Kind::Verb, RemoteVerb::Show},
        LineCase{{"quit"}, Kind::Verb, RemoteVerb::Quit}, LineCase{{"--help"}, Kind::Help},
        LineCase{{"-h"}, Kind::Help}, LineCase{{"--version"}, Kind::Version},
        LineCase{{"-V"}, Kind::Version},
        // Verbs are exact: no other case, no abbreviation.
        LineCase{
            {"Toggle"}, Kind::UsageError, {}, "Unknown command 'Toggle'. Try 'hushquill --help'."},
        LineCase{{""}, Kind::UsageError, {}, "Unknown command ''. Try 'hushquill --help'."},
        LineCase{{"--toggle"},
                 Kind::UsageError,
                 {},
                 "Unknown option '--toggle'. Try 'hushquill --help'."},
        LineCase{{"start", "stop"},
                 Kind::UsageError,
                 {},
                 "Too many arguments: give at most one command. Try 'hushquill --help'."}),
    [](const auto& info) {
      // The arguments alone cannot tell all rows apart: no argument gives "" and one empty
      // argument gives " ". The row's index goes to case_name with them, since gtest refuses two
      // tests of the same name in a suite.
      std::string args;
      for (const std::string& arg : info.param.args) args += arg + " ";
      return testing::case_name(info.index, args);
    });

// Walks the program's own list of verbs, so a verb added there is checked here without a new row.
// It must survive the round trip from value to name and back.
TEST(RemoteControl, EveryVerbHasAHelpLineAndANameThatParsesBack) {
  const std::string usage = usage_text();
  for (RemoteVerb verb : all_remote_verbs()) {
    const std::string name(remote_verb_name(verb));
    EXPECT_EQ(remote_verb_named(name), verb);
    // The line feed and two spaces before the name, and the space after it, tie the match to the
    // start of a help line. A mention of the verb in running text, or a longer word that begins
    // with it, does not count.
    EXPECT_NE(usage.find("\n  " + name + " "), std::string::npos) << name;
  }
}

TEST(RemoteControl, OutcomesBecomeExitStatusesAndOneLineMessages) {
  using O = RemoteChannel::Outcome;
  // One string serves all the calls, so each comparison after a call that filled it also shows
  // that the new text replaced the old one instead of being added to it.
  std::string message;
  EXPECT_EQ(exit_status_for(O{O::Kind::Done, {}}, message), 0);
  EXPECT_EQ(message, "");
  EXPECT_EQ(exit_status_for(O{O::Kind::NotRunning, {}}, message), 1);
  EXPECT_EQ(message, "Hushquill is not running.");
  EXPECT_EQ(exit_status_for(O{O::Kind::Failed, "Transcription is still in progress."}, message), 1);
  EXPECT_EQ(message, "Transcription is still in progress.");
  // The detail is joined differently by kind: in parentheses after the sentence for NotRunning,
  // after a colon for NotHushquill. Failed and NotAnswering pass their text on unchanged.
  EXPECT_EQ(exit_status_for(O{O::Kind::NotRunning, "no D-Bus session bus: gone"}, message), 1);
  EXPECT_EQ(message, "Hushquill is not running. (no D-Bus session bus: gone)");
  EXPECT_EQ(exit_status_for(O{O::Kind::NotAnswering, "Hushquill does not answer: PID 7."}, message),
            1);
  EXPECT_EQ(message, "Hushquill does not answer: PID 7.");
  EXPECT_EQ(
      exit_status_for(O{O::Kind::NotHushquill, "the bus name n is held by another program, PID 9"},
                      message),
      1);
  EXPECT_EQ(message, "Hushquill is not running: the bus name n is held by another program, PID 9.");
}

// A launch that finds another program in its way: what it does after asking it for its window.
TEST(RemoteControl, ASecondLaunchEndsOrRunsAloneByWhatItFound) {
  using O = RemoteChannel::Outcome;
  // What a second launch found, and how it must end. The expected value lists whether to run on
  // without the remote control, the exit status and the message, in that order.
  struct Case {
    const char* name;
    bool configuration_locked;
    O shown;
    SecondLaunch expected;
  };
  // These two outcomes are used both with and without the lock, because the lock changes the
  // result. A foreign holder of the name ends the launch with status 0 when the configuration is
  // locked, but lets it run alone when it is not.
  const O hung{O::Kind::NotAnswering, "Hushquill does not answer: PID 7 holds the name."};
  const O foreign{O::Kind::NotHushquill, "the bus name n is held by another program, PID 9"};
  // With the configuration locked, no row lets the launch run on. Status 1 is kept for a program
  // that does not answer; the other endings give 0, with an empty message if the window was shown.
  const std::vector<Case> cases = {
      {"shown by the one that runs", true, {O::Kind::Done, {}}, {false, 0, ""}},
      {"locked, and it does not answer", true, hung, {false, 1, hung.message}},
      {"locked, no bus here",
       true,
       {O::Kind::NotRunning, "no D-Bus session bus: none"},
       {false, 0,
        "Hushquill already runs with this configuration (PID 42); its control window cannot be "
        "opened from here (no D-Bus session bus: none)."}},
      {"locked, not on this bus",
       true,
       {O::Kind::NotRunning, {}},
       {false, 0,
        "Hushquill already runs with this configuration (PID 42); its control window cannot be "
        "opened from here (it has no remote control on this session bus)."}},
      {"locked, and another program holds the name",
       true,
       foreign,
       {false, 0,
        "Hushquill already runs with this configuration (PID 42); its control window cannot be "
        "opened from here (the bus name n is held by another program, PID 9)."}},
      {"the name held by one that does not answer",
       false,
       hung,
       {false, 1, hung.message + " A new Hushquill cannot start meanwhile."}},
      {"the name held by another program",
       false,
       foreign,
       {true, 0,
        "Hushquill: running without the remote control (the bus name n is held by another "
        "program, PID 9)."}},
      {"shown by one on another configuration", false, {O::Kind::Done, {}}, {false, 0, ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The lock decides which function is asked. 42 is the process number that the expected
    // messages repeat as "PID 42"; the other function takes no number, and its rows expect none
    // beyond what the outcome's own text holds.
    const SecondLaunch got = c.configuration_locked ? launch_on_locked_configuration(42, c.shown)
                                                    : launch_with_channel_held(c.shown);
    EXPECT_EQ(got.run_without_remote, c.expected.run_without_remote);
    EXPECT_EQ(got.exit_status, c.expected.exit_status);
    EXPECT_EQ(got.message, c.expected.message);
  }
}

// Runs verbs against a real App over a fake shell and platform. Each test gets a fresh App, and
// the destructor ends a recording that a test left running before the members go away.
struct RemoteVerbFixture : ::testing::Test {
  RemoteVerbFixture() : app(std::make_shared<App>(shell, AppSettings{}, os.services())) {}
  // The level poller holds a copy of the handle until the recording has ended.
  ~RemoteVerbFixture() override {
    (void)stop_recording_inner(app);
    while (app.use_count() > 1) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Recordings the controller started and stopped, as the windows heard of them.
  int recordings(bool started) const {
    // Adds one for each event whose flag equals the argument, so the same loop counts starts or
    // stops.
    int n = 0;
    for (const auto& e : shell.events_named("recording-status"))
      n += e.payload["isRecording"] == started;
    return n;
  }

  // The order of these members matters. The App is built from shell and os, so it comes last: it
  // is made after them and its handle is released before them. The configuration root comes first
  // and outlasts them all.
  testing::RecordingConfigRoot root;
  FakeShell shell;
  testing::TestPlatform os;
  AppHandle app;
};

TEST_F(RemoteVerbFixture, ToggleStartsThenStopsAndStartStopFollowTheState) {
  // run_verb returns only after the reply, so the state can be read on the next line without
  // polling.
  ASSERT_TRUE(run_verb(app, RemoteVerb::Toggle));
  EXPECT_TRUE(app->state.is_recording.get());
  ASSERT_TRUE(run_verb(app, RemoteVerb::Toggle));
  EXPECT_FALSE(app->state.is_recording.get());
  ASSERT_TRUE(run_verb(app, RemoteVerb::Start));
  ASSERT_TRUE(run_verb(app, RemoteVerb::Stop));
  // Two of each: one start and one stop from the pair of toggles, and one of each from the
  // explicit verbs.
  EXPECT_EQ(recordings(true), 2);
  EXPECT_EQ(recordings(false), 2);
}

TEST_F(RemoteVerbFixture, AFailureIsAnsweredLoggedAndShown) {
  // Setting the flag by hand is enough to have the toggle refused; no recording or transcription
  // has to run.
  app->state.is_transcribing.set(true);
  const Status result = run_verb(app, RemoteVerb::Toggle);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Transcription is still in progress.");
  // The search starts at the bracket that closes the line's prefix, so the test does not depend on
  // what stands before it. The line feed shows that nothing follows the message.
  EXPECT_NE(testing::read_file(config_root() / "app.log")
                .find("] Remote toggle failed: Transcription is still in progress.\n"),
            std::string::npos);
  const auto statuses = shell.events_named("app-status");
  // Exactly one status, so the failure is not shown twice.
  ASSERT_EQ(statuses.size(), 1u);
  EXPECT_EQ(statuses[0].payload["state"], "error");
  EXPECT_EQ(statuses[0].payload["message"], "Transcription is still in progress.");
}

TEST_F(RemoteVerbFixture, ShowOpensOrFocusesTheControlWindowAndQuitEndsTheLoop) {
  ASSERT_TRUE(run_verb(app, RemoteVerb::Show));
  EXPECT_EQ(shell.created, (std::vector<std::string>{"index.html#settings"}));
  ASSERT_TRUE(run_verb(app, RemoteVerb::Show));
  // A single entry also shows that the first Show, which created the window, did not focus it as
  // well.
  EXPECT_EQ(shell.focused, (std::vector<std::string>{"settings"}));
  // Checked before Quit, so that the 0 below can only come from that verb.
  EXPECT_EQ(shell.quit_code, std::nullopt);
  ASSERT_TRUE(run_verb(app, RemoteVerb::Quit));
  EXPECT_EQ(shell.quit_code, 0);
}

TEST(RemoteControl, APlatformWithoutAChannelRunsAloneAndReachesNothing) {
  auto channel = make_unavailable_remote_channel("no channel here");
  std::string reason;
  // The handler would answer with success if it were called, but the claim must fail and give the
  // reason passed in above.
  EXPECT_EQ(channel->claim([](RemoteVerb, RemoteReply reply) { reply({}); }, nullptr, reason),
            RemoteChannel::Claim::Unavailable);
  EXPECT_EQ(reason, "no channel here");
  EXPECT_EQ(channel->send(RemoteVerb::Toggle).kind, RemoteChannel::Outcome::Kind::NotRunning);
}

}  // namespace
}  // namespace hq
