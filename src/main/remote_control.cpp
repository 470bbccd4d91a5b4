#include "main/remote_control.h"

#include <array>
#include <string>

#include "main/recording.h"
#include "main/windows.h"

namespace hq {
namespace {

struct VerbEntry {
  RemoteVerb verb;
  std::string_view name;
  std::string_view help;
};

constexpr std::array kVerbs = {
    VerbEntry{RemoteVerb::Toggle, "toggle", "start a recording, or stop it and transcribe it"},
    VerbEntry{RemoteVerb::Start, "start", "start a recording"},
    VerbEntry{RemoteVerb::Stop, "stop", "stop the recording and transcribe it"},
    VerbEntry{RemoteVerb::Cancel, "cancel", "stop the recording and throw it away"},
    VerbEntry{RemoteVerb::Show, "show", "open the control window"},
    VerbEntry{RemoteVerb::Quit, "quit", "quit Hushquill"},
};

void run_recording_verb(const AppHandle& app, RemoteVerb verb, RemoteReply reply) {
  RecordingOp op;
  switch (verb) {
    case RemoteVerb::Toggle:
      op = RecordingOp::Toggle;
      break;
    case RemoteVerb::Start:
      op = RecordingOp::Start;
      break;
    case RemoteVerb::Stop:
      op = RecordingOp::Stop;
      break;
    case RemoteVerb::Cancel:
      op = RecordingOp::Cancel;
      break;
    default:
      return reply({});
  }
  const std::string who = "Remote " + std::string(remote_verb_name(verb));
  run_recording_op(app, op, report_failure(app, who, std::move(reply)));
}

}  // namespace

std::optional<RemoteVerb> remote_verb_named(std::string_view name) {
  for (const VerbEntry& entry : kVerbs)
    if (entry.name == name) return entry.verb;
  return std::nullopt;
}

std::string_view remote_verb_name(RemoteVerb verb) {
  for (const VerbEntry& entry : kVerbs)
    if (entry.verb == verb) return entry.name;
  return "unknown";
}

const std::vector<RemoteVerb>& all_remote_verbs() {
  static const std::vector<RemoteVerb> verbs = [] {
    std::vector<RemoteVerb> out;
    for (const VerbEntry& entry : kVerbs) out.push_back(entry.verb);
    return out;
  }();
  return verbs;
}

CommandLine parse_command_line(const std::vector<std::string>& args) {
  CommandLine line;
  if (args.empty()) return line;
  auto usage_error = [&](std::string problem) {
    line.kind = CommandLine::Kind::UsageError;
    line.problem = std::move(problem) + " Try 'hushquill --help'.";
    return line;
  };
  if (args.size() > 1) return usage_error("Too many arguments: give at most one command.");
  const std::string& arg = args.front();
  if (arg == "--help" || arg == "-h") {
    line.kind = CommandLine::Kind::Help;
  } else if (arg == "--version" || arg == "-V") {
    line.kind = CommandLine::Kind::Version;
  } else if (auto verb = remote_verb_named(arg)) {
    line.kind = CommandLine::Kind::Verb;
    line.verb = *verb;
  } else if (arg.starts_with("-")) {
    return usage_error("Unknown option '" + arg + "'.");
  } else {
    return usage_error("Unknown command '" + arg + "'.");
  }
  return line;
}

std::string usage_text() {
  std::string text =
      "Usage: hushquill [COMMAND]\n"
      "\n"
      "Local dictation. Without a command, starts Hushquill; if it already runs, its control\n"
      "window opens instead.\n"
      "\n"
      "Commands for the running Hushquill:\n";
  for (const VerbEntry& entry : kVerbs) {
    std::string name(entry.name);
    name.resize(10, ' ');
    text += "  " + name + std::string(entry.help) + "\n";
  }
  text +=
      "\n"
      "Options:\n"
      "  -h, --help     show this help and exit\n"
      "  -V, --version  show the version and exit\n"
      "\n"
      "Exit status: 0 done; 1 Hushquill is not running or the command failed (the reason goes\n"
      "to standard error); 2 the command line is wrong.\n";
  return text;
}

std::string version_text() {
  return std::string("Hushquill ") + HUSHQUILL_VERSION + "\n";
}

void run_remote_verb(const AppHandle& app, RemoteVerb verb, RemoteReply reply) {
  switch (verb) {
    case RemoteVerb::Toggle:
    case RemoteVerb::Start:
    case RemoteVerb::Stop:
    case RemoteVerb::Cancel:
      return run_recording_verb(app, verb, std::move(reply));
    case RemoteVerb::Show:
      open_control_inner(*app, std::nullopt);
      return reply({});
    case RemoteVerb::Quit:
      // Queued, so that the caller gets its answer before the event loop ends.
      app->shell.run_on_main([shell = &app->shell] { shell->quit(0); });
      return reply({});
  }
  reply(Error{"Unknown command."});
}

int exit_status_for(const RemoteChannel::Outcome& outcome, std::string& message) {
  using Kind = RemoteChannel::Outcome::Kind;
  message = outcome.message;
  if (outcome.kind == Kind::Done) return kExitDone;
  if (message.empty())
    message = outcome.kind == Kind::NotRunning ? std::string(kNotRunningMessage) : "Failed.";
  return kExitFailed;
}

}  // namespace hq

namespace hq {
namespace {

class UnavailableRemoteChannel : public RemoteChannel {
 public:
  explicit UnavailableRemoteChannel(std::string reason) : reason_(std::move(reason)) {}
  Outcome send(RemoteVerb) override {
    return {Outcome::Kind::NotRunning, std::string(kNotRunningMessage) + " (" + reason_ + ")"};
  }
  Claim claim(Handler, std::string& reason) override {
    reason = reason_;
    return Claim::Unavailable;
  }

 private:
  std::string reason_;
};

}  // namespace

std::unique_ptr<RemoteChannel> make_unavailable_remote_channel(std::string reason) {
  return std::make_unique<UnavailableRemoteChannel>(std::move(reason));
}

}  // namespace hq
