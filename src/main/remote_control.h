#pragma once
// The remote control: command-line verbs that drive the running program, and the one-instance
// rule. The verbs and what they do live here; each OS carries them over its own channel
// (the D-Bus session bus on Linux).

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "main/app.h"
#include "platform/platform.h"

namespace hq {

// Every verb, in the order of the help text.
const std::vector<RemoteVerb>& all_remote_verbs();

// What the command line asks for.
struct CommandLine {
  enum class Kind { Launch, Verb, Help, Version, UsageError };
  Kind kind = Kind::Launch;
  RemoteVerb verb = RemoteVerb::Show;
  std::string problem;  // for UsageError: one line saying what is wrong
};
// `args` are the arguments after the program name.
CommandLine parse_command_line(const std::vector<std::string>& args);

// The command line's reference: the help text and the manual page are both written from these,
// so that the two cannot say different things.
struct HelpItem {
  std::string_view name;
  std::string_view text;
};
std::string_view program_summary();
const std::vector<HelpItem>& command_help();  // one per verb, in the verbs' order
const std::vector<HelpItem>& option_help();
const std::vector<HelpItem>& exit_status_help();

std::string usage_text();
std::string version_text();

inline constexpr int kExitDone = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;

// Runs `verb` in the running program and answers through `reply` on the main thread (a start
// answers once the recording has begun or failed). Main thread. A failing recording verb is also
// logged and shown as an error status: the caller is often a desktop key binding whose output
// nobody reads.
void run_remote_verb(const AppHandle& app, RemoteVerb verb, RemoteReply reply);

// A verb that arrived after its sender had given up on it: logged, not run.
void note_dropped_remote_verb(RemoteVerb verb);

// How a verb's outcome becomes an exit status and a one-line message for standard error.
int exit_status_for(const RemoteChannel::Outcome& outcome, std::string& message);

// A launch that finds another program in its way, after asking it to show its control window:
// this process ends (with an exit status and a line for standard error, when there is one to
// say), or runs on without the remote control.
struct SecondLaunch {
  bool run_without_remote = false;
  int exit_status = kExitDone;
  std::string message;
};
// Another Hushquill holds this configuration root's lock (its PID when it wrote one).
SecondLaunch launch_on_locked_configuration(std::optional<long> holder_pid,
                                            const RemoteChannel::Outcome& shown);
// The configuration root is ours, but the remote control's place is held by another program.
SecondLaunch launch_with_channel_held(const RemoteChannel::Outcome& shown);

}  // namespace hq
