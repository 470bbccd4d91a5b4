#pragma once
// The signals that ask a program to end (SIGTERM from a logout or a service manager, SIGINT from
// Ctrl+C, SIGHUP from a closed terminal) end Hushquill through its event loop, like "Quit", so
// that what runs is wound down: a download stops and removes its partial file.

#include <functional>

namespace hq {

// From now on each of those signals calls `on_signal` with its number on the main thread, out of
// the event loop. A second signal while the first is being handled ends the process at once, the
// way the signal would without us. Call once, after the QApplication exists.
void route_quit_signals(std::function<void(int signal_number)> on_signal);

// Ends the process by `signal_number` with its default action, so whoever started the program
// sees that the signal ended it.
[[noreturn]] void end_by_signal(int signal_number);

}  // namespace hq
