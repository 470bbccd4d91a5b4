// Writes the manual page hushquill(1) at build time. Its commands, options and exit statuses are
// the ones `hushquill --help` prints, read from the same tables, and its D-Bus section is built
// from the names the remote control registers.

#include <cctype>
#include <cstdio>
#include <fstream>
#include <string>
#include <string_view>

#include "main/remote_control.h"
#include "platform/linux/dbus_remote_control.h"

namespace {

// roff treats a backslash as an escape, a leading dot or quote as a request, and '-' as a hyphen.
std::string roff(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\\') {
      out += "\\e";
    } else if (c == '-') {
      out += "\\-";
    } else {
      out += c;
    }
  }
  if (!out.empty() && (out.front() == '.' || out.front() == '\'')) out.insert(0, "\\&");
  return out;
}

void tagged(std::string& page, std::string_view tag, std::string_view text) {
  page += ".TP\n.B " + roff(tag) + "\n" + roff(text) + "\n";
}

std::string bus_method(std::string_view verb) {
  std::string name(verb);
  if (!name.empty()) name[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
  return name;
}

std::string manual_page() {
  using hq::HelpItem;
  std::string page;
  page += ".TH HUSHQUILL 1 \"\" \"Hushquill " HUSHQUILL_VERSION "\" \"User Commands\"\n";
  page += ".SH NAME\nhushquill \\- local dictation\n";
  page += ".SH SYNOPSIS\n.B hushquill\n.RI [ COMMAND ]\n";
  page += ".SH DESCRIPTION\n" + roff(hq::program_summary()) + "\n";
  page += ".PP\n"
          "Press the shortcut (or the pill's record button), speak, and press it again: the speech "
          "is transcribed on this computer with whisper.cpp, and the text is typed, pasted or "
          "copied into the application in front. Only one Hushquill runs per desktop session.\n";
  page += ".SH COMMANDS\nA command is carried to the running Hushquill, and this process ends.\n";
  for (const HelpItem& item : hq::command_help()) tagged(page, item.name, item.text);
  page += ".SH OPTIONS\n";
  for (const HelpItem& item : hq::option_help()) tagged(page, item.name, item.text);
  page += ".SH EXIT STATUS\n";
  for (const HelpItem& item : hq::exit_status_help()) tagged(page, item.name, item.text);
  page +=
      ".PP\nHushquill itself exits with 101 when it cannot start (no graphical display, a "
      "broken installation); the reason goes to standard error. A command, or a launch, that "
      "meets a Hushquill that gives no answer within 2 seconds (stopped or hung) exits 1 and "
      "names its process; a launch while another Hushquill runs on the same configuration "
      "root exits 0, after that one showed its control window or, where it cannot be "
      "reached, with a line saying that it runs.\n";

  page += ".SH FILES\n";
  tagged(page, "$XDG_CONFIG_HOME/Hushquill/ (else ~/.config/Hushquill/)",
         "the configuration root, unless HUSHQUILL_CONFIG_DIR names another; created readable by "
         "the user only.");
  tagged(page, "settings.json", "the settings, in the configuration root.");
  tagged(page, "history.json", "the last 500 dictations, in the configuration root.");
  tagged(page, "models/ggml-NAME.bin", "downloaded models, in the configuration root.");
  tagged(page, "rewrite-key",
         "the key of the language model endpoint that modes rewrite with, when one was given; in "
         "the configuration root, readable by the user only.");
  tagged(page, "instance.lock",
         "held by the running Hushquill, with its PID inside: a second one does not start on the "
         "same configuration root, with or without a session bus.");
  tagged(page, "app.log, perf.log",
         "append-only diagnostics, in the configuration root; they never hold what was dictated.");
  tagged(page, "~/.config/autostart/Hushquill.desktop", "written when launch at login is on.");
  tagged(page, "PREFIX/share/hushquill/models/", "models installed with the program.");
  tagged(page, "PREFIX/share/hushquill/sounds/", "the sound cues.");

  page += ".SH ENVIRONMENT\n";
  tagged(page, "HUSHQUILL_CONFIG_DIR",
         "use this folder as the configuration root (created with its parents); set but empty "
         "means the current directory.");
  tagged(page, "HUSHQUILL_MODEL_BASE_URL",
         "download models from this http or https address instead of the public whisper.cpp "
         "model repository; /ggml-NAME.bin is appended, certificates are always checked, and an "
         "empty value means the default.");
  tagged(page, "HUSHQUILL_WHISPER_LOG",
         "anything but 0 shows whisper.cpp's own log on standard error.");
  tagged(page, "HUSHQUILL_ENGINE_CPU",
         "a CPU level (x64, sse42, haswell, skylakex, zen4, ...): run the speech engine's code for "
         "that level instead of the best one this processor supports; for looking into a fault.");
  tagged(page, "HUSHQUILL_DEVTOOLS",
         "a port (or 127.0.0.1:PORT): Chromium's DevTools for the program's pages on that "
         "loopback port, for tests and development. Anyone who can reach the port controls the "
         "program.");

  page +=
      ".SH D-BUS INTERFACE\n"
      "The running Hushquill owns the name\n.B " +
      roff(hq::kRemoteBusName) + "\non the session bus and exports the object\n.B " +
      roff(hq::kRemoteObjectPath) + "\nwith the interface\n.BR " + roff(hq::kRemoteInterface) +
      " .\nEach method takes no arguments and answers when done; a method that fails answers "
      "the error\n.B " +
      roff(hq::kRemoteFailedError) +
      "\nwith the reason as its message. A call that reaches the program after its sender stopped "
      "waiting for the answer (it gave up, or ended) is not run, unless the sender asked for "
      "no answer.\n";
  for (const HelpItem& item : hq::command_help()) tagged(page, bus_method(item.name), item.text);
  page += ".PP\nFor example, a desktop key bound to\n.PP\n.nf\n"
          "gdbus call \\-\\-session \\-\\-dest " + roff(hq::kRemoteBusName) +
          " \\-\\-object\\-path " + roff(hq::kRemoteObjectPath) + " \\-\\-method " +
          roff(hq::kRemoteInterface) + ".Toggle\n.fi\n.PP\ndoes what\n.B hushquill toggle\ndoes.\n";
  return page;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT.1\n", argv[0]);
    return 2;
  }
  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  out << manual_page();
  out.close();
  if (!out) {
    std::fprintf(stderr, "%s: cannot write %s\n", argv[0], argv[1]);
    return 1;
  }
  return 0;
}
