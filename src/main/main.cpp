// Hushquill: local dictation. Start-up: configuration root, settings, application state, the
// shell with its pill window, then the setup hook; the event loop runs until "Quit".

#include <pthread.h>
#include <unistd.h>

#include <QApplication>
#include <QCoreApplication>
#include <QFile>
#include <QPoint>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/allocator.h"
#include "main/app.h"
#include "main/autostart.h"
#include "main/commands.h"
#include "main/model_commands.h"
#include "main/remote_control.h"
#include "main/setup.h"
#include "main/windows.h"
#include "models/catalogue.h"
#include "models/download.h"
#include "platform/platform.h"
#include "shell/qt_clipboard.h"
#include "shell/qt_shell.h"
#include "shell/quit_signals.h"
#include "shell/web_engine_env.h"
#include "shell/web_engine_processes.h"
#include "store/instance_lock.h"
#include "store/paths.h"
#include "store/settings.h"
#include "store/stored_file.h"

namespace {

constexpr int kFatalExit = 101;

int fail(const std::string& message) {
  std::fprintf(stderr, "Hushquill cannot start: %s\n", message.c_str());
  return kFatalExit;
}

// The page bundle compiled into the program must be complete before any window opens.
// Checked on a thread with a generous 8 MiB stack, as the shell's description is built there.
std::string check_page_bundle() {
  struct Job {
    std::string problem;
  } job;
  auto body = [](void* arg) -> void* {
    auto* j = static_cast<Job*>(arg);
    for (const char* path : {":/ui/index.html", ":/ui/app.js", ":/ui/style.css"})
      if (!QFile::exists(QString::fromLatin1(path)))
        j->problem = std::string("page file missing: ") + path;
    return nullptr;
  };
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 8 * 1024 * 1024);
  pthread_t thread;
  const int rc = pthread_create(&thread, &attr, body, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) return "could not start the start-up thread";
  pthread_join(thread, nullptr);
  return job.problem;
}

// A verb on the command line goes to the running program; this process only carries it.
int send_remote_verb(char* program, hq::RemoteVerb verb) {
  int argc = 1;
  char* argv[] = {program, nullptr};
  QCoreApplication application(argc, argv);
  std::string message;
  const int code = hq::exit_status_for(hq::make_remote_channel()->send(verb), message);
  if (!message.empty()) std::fprintf(stderr, "%s\n", message.c_str());
  return code;
}

// Another Hushquill runs with this configuration: it is asked to show its control window, and
// this process ends.
int show_running_instance(char* program, std::optional<long> holder_pid) {
  int argc = 1;
  char* argv[] = {program, nullptr};
  QCoreApplication application(argc, argv);
  const hq::SecondLaunch next = hq::launch_on_locked_configuration(
      holder_pid, hq::make_remote_channel()->send(hq::RemoteVerb::Show));
  if (!next.message.empty()) std::fprintf(stderr, "%s\n", next.message.c_str());
  return next.exit_status;
}

int print_to_stdout(const std::string& text) {
  const bool written = std::fputs(text.c_str(), stdout) >= 0 && std::fflush(stdout) == 0;
  return written ? hq::kExitDone : hq::kExitFailed;
}

}  // namespace

int main(int argc, char** argv) {
  hq::limit_allocator_arenas();
  const hq::CommandLine command_line =
      hq::parse_command_line(std::vector<std::string>(argv + 1, argv + argc));
  switch (command_line.kind) {
    // A help or version that could not be written (a full disk, a closed pipe) is a failure.
    case hq::CommandLine::Kind::Help:
      return print_to_stdout(hq::usage_text());
    case hq::CommandLine::Kind::Version:
      return print_to_stdout(hq::version_text());
    case hq::CommandLine::Kind::UsageError:
      std::fprintf(stderr, "hushquill: %s\n", command_line.problem.c_str());
      return hq::kExitUsage;
    case hq::CommandLine::Kind::Verb:
      return send_remote_verb(argv[0], command_line.verb);
    case hq::CommandLine::Kind::Launch:
      break;
  }

  // One program per configuration root, with or without a session bus; held until the process
  // ends. Before anything else touches the root: the running one's files are not ours to tidy.
  const hq::InstanceLock lock = hq::lock_instance(hq::config_root());
  if (lock.state == hq::InstanceLock::State::HeldElsewhere)
    return show_running_instance(argv[0], lock.holder_pid);
  if (lock.state == hq::InstanceLock::State::Unavailable)
    std::fprintf(stderr,
                 "Hushquill: the configuration folder cannot be locked (%s), so a second "
                 "Hushquill on it would not be stopped.\n",
                 lock.problem.c_str());

  hq::choose_window_system();
  if (std::string problem = hq::platform_startup_problem(); !problem.empty()) return fail(problem);

  // Chromium refuses to run as root inside its sandbox.
  if (::geteuid() == 0 && !std::getenv("QTWEBENGINE_DISABLE_SANDBOX")) {
    ::setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 1);
    std::fprintf(stderr,
                 "Hushquill: running as root, so the web view's sandbox is switched off.\n");
  }

  // Temporary files of writes that a crash or a kill interrupted.
  hq::remove_stale_temporary_files(hq::config_root());
  hq::LoadedSettings loaded = hq::load_settings();
  const std::string hotkey = loaded.settings.hotkey;
  std::optional<QPoint> pill_position;
  if (loaded.settings.pill_position)
    pill_position = QPoint(loaded.settings.pill_position->x, loaded.settings.pill_position->y);

  if (std::string problem = check_page_bundle(); !problem.empty()) return fail(problem);

  hq::configure_web_engine_environment();

  hq::configure_web_engine_processes();
  QApplication::setApplicationName(QStringLiteral("Hushquill"));
  QApplication::setApplicationVersion(QStringLiteral(HUSHQUILL_VERSION));
  QApplication::setQuitOnLastWindowClosed(false);
  int qt_argc = 1;  // the command line is ours, not Qt's
  QApplication application(qt_argc, argv);

  // The shell outlives everything: detached dictation threads may still post to it at exit.
  auto* shell = new hq::QtShell();
  hq::PlatformServices services = hq::make_platform_services(*shell);
  services.clipboard = hq::make_session_clipboard(hq::make_qt_clipboard(*shell), services.session);
  // The per-user file of main/autostart.h, unless the OS keeps launch at login its own way.
  if (!services.login_items)
    services.login_items = hq::make_login_item_registrar(hq::running_executable());
  auto app = std::make_shared<hq::App>(*shell, std::move(loaded.settings), std::move(services));
  app->state.settings_notice.set(std::move(loaded.notice));
  shell->set_command_handler([weak = std::weak_ptr<hq::App>(app)](const std::string& name,
                                                                  const hq::Json& args,
                                                                  hq::QtShell::Respond respond) {
    auto locked = weak.lock();
    return locked && hq::dispatch_command(locked, name, args, respond);
  });

  // One program per session: a second launch shows the running one's control window and ends.
  std::unique_ptr<hq::RemoteChannel> remote = hq::make_remote_channel();
  std::string remote_problem;
  const auto claim = remote->claim(
      [weak = std::weak_ptr<hq::App>(app)](hq::RemoteVerb verb, hq::RemoteReply reply) {
        auto locked = weak.lock();
        if (!locked) return reply(hq::Error{"Hushquill is shutting down."});
        hq::run_remote_verb(locked, verb, std::move(reply));
      },
      hq::note_dropped_remote_verb, remote_problem);
  if (claim == hq::RemoteChannel::Claim::AlreadyRunning) {
    const hq::SecondLaunch next = hq::launch_with_channel_held(remote->send(hq::RemoteVerb::Show));
    if (!next.message.empty()) std::fprintf(stderr, "%s\n", next.message.c_str());
    if (!next.run_without_remote) return next.exit_status;
  }
  if (claim == hq::RemoteChannel::Claim::Unavailable)
    std::fprintf(stderr, "Hushquill: running without the remote control (%s).\n",
                 remote_problem.c_str());

  // This is the one program on this configuration now: a partial model file is what a killed
  // run left behind.
  hq::remove_partial_downloads(hq::models_dir());

  shell->set_desktop_windows(app->platform.windows.get());
  shell->set_pill_moved_handler([weak = std::weak_ptr<hq::App>(app)](QPoint place) {
    if (auto locked = weak.lock()) hq::remember_pill_position(*locked, {place.x(), place.y()});
  });
  shell->create_pill_window(pill_position);

  if (hq::Status setup = hq::run_setup_hook(app, hotkey); !setup) return fail(setup.error());

  int quit_signal = 0;
  hq::route_quit_signals([&quit_signal, shell](int signal_number) {
    quit_signal = signal_number;
    hq::log_line("app", "Ending on signal " + std::to_string(signal_number));
    shell->quit(128 + signal_number);
  });

  const int code = shell->run();
  // A running download stops and removes its temporary file; the rest of the program's threads
  // (detached) hold nothing that needs saving, so the process ends without waiting for them.
  // The partial file goes at once: the download notices the cancel only at its next chunk, and
  // the end does not wait long for it.
  hq::cancel_download(*app);
  hq::remove_partial_downloads(hq::models_dir());
  shell->close_all_windows();
  for (int i = 0; i < 100 && app->state.download_in_progress.get(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (quit_signal != 0) hq::end_by_signal(quit_signal);
  std::fflush(nullptr);
  std::_Exit(code);
}
