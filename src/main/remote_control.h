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

namespace hq {

enum class RemoteVerb { Toggle, Start, Stop, Cancel, Show, Quit };

std::optional<RemoteVerb> remote_verb_named(std::string_view name);
std::string_view remote_verb_name(RemoteVerb verb);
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

std::string usage_text();
std::string version_text();

inline constexpr int kExitDone = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;

// How a verb ended: success or the error text.
using RemoteReply = std::function<void(const Status&)>;

// Runs `verb` in the running program and answers through `reply` on the main thread (a start
// answers once the recording has begun or failed). Main thread. A failing recording verb is also
// logged and shown as an error status: the caller is often a desktop key binding whose output
// nobody reads.
void run_remote_verb(const AppHandle& app, RemoteVerb verb, RemoteReply reply);

// The OS's channel between a new launch and the running program.
class RemoteChannel {
 public:
  virtual ~RemoteChannel() = default;

  // A verb sent to the running program: done, not delivered (no program runs, or the channel is
  // unreachable), or failed with the program's error text.
  struct Outcome {
    enum class Kind { Done, NotRunning, Failed };
    Kind kind = Kind::Done;
    std::string message;  // NotRunning: why; Failed: the verb's error text
  };
  virtual Outcome send(RemoteVerb verb) = 0;

  // Makes this process the running program: from now on each verb reaches `handler` on the main
  // thread, which answers the sender through the reply it is given (at once or later).
  // AlreadyRunning when another process holds the place; Unavailable (with the reason) when there
  // is no channel, in which case the program runs on without a remote control.
  enum class Claim { Claimed, AlreadyRunning, Unavailable };
  using Handler = std::function<void(RemoteVerb, RemoteReply)>;
  virtual Claim claim(Handler handler, std::string& reason) = 0;
};

// The text for a verb that did not reach a running program.
inline constexpr std::string_view kNotRunningMessage = "Hushquill is not running.";

// What a second launch does when a program already runs, and how a verb's outcome becomes an
// exit status (the message goes to standard error).
int exit_status_for(const RemoteChannel::Outcome& outcome, std::string& message);

}  // namespace hq

namespace hq {
// For a platform without a channel yet: nothing to reach, nothing to claim.
std::unique_ptr<RemoteChannel> make_unavailable_remote_channel(std::string reason);
}  // namespace hq
