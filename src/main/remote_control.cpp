#include "main/remote_control.h"

#include <array>
#include <string>

#include "main/recording.h"
#include "main/windows.h"
#include "store/paths.h"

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

std::string_view program_summary() {
  return "Local dictation. Without a command, starts Hushquill; if it already runs, its control "
         "window opens instead.";
}

const std::vector<HelpItem>& command_help() {
  static const std::vector<HelpItem> items = [] {
    std::vector<HelpItem> out;
    for (const VerbEntry& entry : kVerbs) out.push_back({entry.name, entry.help});
    return out;
  }();
  return items;
}

const std::vector<HelpItem>& option_help() {
  static const std::vector<HelpItem> items = {
      {"-h, --help", "show this help and exit"},
      {"-V, --version", "show the version and exit"},
  };
  return items;
}

const std::vector<HelpItem>& exit_status_help() {
  static const std::vector<HelpItem> items = {
      {"0", "done"},
      {"1",
       "Hushquill is not running, does not answer within its limit, or the command failed (the "
       "reason goes to standard error)"},
      {"2", "the command line is wrong"},
  };
  return items;
}

namespace {

// Greedy word wrap to lines of at most `width` characters.
std::string wrapped(std::string_view text, std::size_t width) {
  std::string out;
  std::size_t line_length = 0;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find(' ', at);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view word = text.substr(at, end - at);
    if (line_length > 0 && line_length + 1 + word.size() > width) {
      out += '\n';
      line_length = 0;
    } else if (line_length > 0) {
      out += ' ';
      ++line_length;
    }
    out += word;
    line_length += word.size();
    at = end + 1;
  }
  return out + "\n";
}

void append_columns(std::string& text, const std::vector<HelpItem>& items, std::size_t column) {
  for (const HelpItem& item : items) {
    std::string name(item.name);
    name.resize(column, ' ');
    text += "  " + name + std::string(item.text) + "\n";
  }
}

constexpr std::size_t kHelpWidth = 88;

}  // namespace

std::string usage_text() {
  std::string text = "Usage: hushquill [COMMAND]\n\n";
  text += wrapped(program_summary(), kHelpWidth);
  text += "\nCommands for the running Hushquill:\n";
  append_columns(text, command_help(), 10);
  text += "\nOptions:\n";
  append_columns(text, option_help(), 15);
  std::string statuses;
  for (const HelpItem& item : exit_status_help())
    statuses += (statuses.empty() ? "" : "; ") + std::string(item.name) + " " + std::string(item.text);
  text += "\n" + wrapped("Exit status: " + statuses + ".", kHelpWidth);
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

void note_dropped_remote_verb(RemoteVerb verb) {
  log_line("app", "Remote " + std::string(remote_verb_name(verb)) +
                      " not run: its sender had stopped waiting for an answer");
}

int exit_status_for(const RemoteChannel::Outcome& outcome, std::string& message) {
  using Kind = RemoteChannel::Outcome::Kind;
  message = outcome.message;
  switch (outcome.kind) {
    case Kind::Done:
      return kExitDone;
    case Kind::NotRunning:
      message = std::string(kNotRunningMessage) + (message.empty() ? "" : " (" + message + ")");
      break;
    case Kind::NotHushquill:
      message = "Hushquill is not running: " + message + ".";
      break;
    default:
      if (message.empty()) message = "Failed.";
      break;
  }
  return kExitFailed;
}

SecondLaunch launch_on_locked_configuration(std::optional<long> holder_pid,
                                            const RemoteChannel::Outcome& shown) {
  using Kind = RemoteChannel::Outcome::Kind;
  switch (shown.kind) {
    case Kind::Done:
      return {};
    case Kind::NotAnswering:
    case Kind::Failed:
      return {false, kExitFailed, shown.message};
    case Kind::NotRunning:
    case Kind::NotHushquill:
      break;
  }
  // It runs, but out of reach: without a session bus, or on another one.
  const std::string why =
      !shown.message.empty() ? shown.message : "it has no remote control on this session bus";
  std::string message = "Hushquill already runs with this configuration";
  if (holder_pid) message += " (PID " + std::to_string(*holder_pid) + ")";
  message += "; its control window cannot be opened from here (" + why + ").";
  return {false, kExitDone, message};
}

SecondLaunch launch_with_channel_held(const RemoteChannel::Outcome& shown) {
  using Kind = RemoteChannel::Outcome::Kind;
  switch (shown.kind) {
    case Kind::Done:
      return {};
    case Kind::NotAnswering:
      return {false, kExitFailed, shown.message + " A new Hushquill cannot start meanwhile."};
    case Kind::Failed:
      return {false, kExitFailed, shown.message};
    case Kind::NotHushquill:
      return {true, kExitDone,
              "Hushquill: running without the remote control (" + shown.message + ")."};
    case Kind::NotRunning:
      break;
  }
  // The holder left between the claim and the call.
  return {true, kExitDone,
          "Hushquill: running without the remote control (its bus name changed hands as this "
          "program started)."};
}

}  // namespace hq

namespace hq {
namespace {

class UnavailableRemoteChannel : public RemoteChannel {
 public:
  explicit UnavailableRemoteChannel(std::string reason) : reason_(std::move(reason)) {}
  Outcome send(RemoteVerb) override { return {Outcome::Kind::NotRunning, reason_}; }
  Claim claim(Handler, Dropped, std::string& reason) override {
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
