/*
 * Turns termination signals into a callback on the Qt event loop: the handler writes the signal's
 * number to a pipe, and a socket notifier reads it back. A second signal ends the process by
 * default action. end_by_signal lets the parent see a death by signal.
 */
#include "shell/quit_signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace hq {
namespace {

constexpr int kQuitSignals[] = {SIGTERM, SIGINT, SIGHUP};

// A signal handler may only write to a pipe; the event loop reads the other end.
int g_signal_pipe[2] = {-1, -1};
volatile sig_atomic_t g_signal_pending = 0;

void on_quit_signal(int signal_number) {
  // The raised signal stays blocked until this handler returns; only then does it strike.
  if (g_signal_pending) {
    // The orderly end is already under way and the user asks again: end now.
    ::signal(signal_number, SIG_DFL);
    ::raise(signal_number);
    return;
  }
  g_signal_pending = 1;
  // write() may change errno under the interrupted code.
  const int saved_errno = errno;
  const unsigned char byte = static_cast<unsigned char>(signal_number);
  [[maybe_unused]] const ssize_t written = ::write(g_signal_pipe[1], &byte, 1);
  errno = saved_errno;
}

}  // namespace

void route_quit_signals(std::function<void(int signal_number)> on_signal) {
  // Non-blocking, so the read loop below stops at an empty pipe instead of hanging the event loop.
  if (::pipe2(g_signal_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    std::perror("Hushquill: signals end the program without winding it down (pipe)");
    return;
  }
  auto* notifier =
      new QSocketNotifier(g_signal_pipe[0], QSocketNotifier::Read, QCoreApplication::instance());
  QObject::connect(notifier, &QSocketNotifier::activated, notifier,
                   [on_signal = std::move(on_signal)] {
                     unsigned char byte = 0;
                     while (::read(g_signal_pipe[0], &byte, 1) == 1) on_signal(byte);
                   });

  struct sigaction action {};
  action.sa_handler = on_quit_signal;
  sigemptyset(&action.sa_mask);
  // Blocking all three keeps one handler from interrupting another between testing and setting the
  // flag.
  for (int signal_number : kQuitSignals) sigaddset(&action.sa_mask, signal_number);
  action.sa_flags = SA_RESTART;
  for (int signal_number : kQuitSignals) ::sigaction(signal_number, &action, nullptr);
}

void end_by_signal(int signal_number) {
  std::fflush(nullptr);
  ::signal(signal_number, SIG_DFL);
  // A blocked signal would only stay pending after raise().
  sigset_t unblock;
  sigemptyset(&unblock);
  sigaddset(&unblock, signal_number);
  ::pthread_sigmask(SIG_UNBLOCK, &unblock, nullptr);
  ::raise(signal_number);
  // Reached only if the signal did not kill: SIGTERM (15) gives 143.
  std::_Exit(128 + signal_number);
}

}  // namespace hq
