// hq_remote_keys: presses keys through the desktop portal's RemoteDesktop, as the user's keyboard
// would, for tests against a real desktop (the shortcut the desktop bound, keys into a window).
// Lines on standard input:
//   start                 opens the input session; answers "started MS" (request to session),
//                         or "failed REASON"
//   chord CODE...         presses the evdev key codes in order and releases them in reverse
//   first-key CODE        presses and releases one key; answers "first-key MS", the time from
//                         the session request (start) to that key's answer
// Every other line is answered "ok LINE" once its keys are sent.

#include <QCoreApplication>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/portal_remote_desktop.h"

// Reads and answers the lines on a thread of its own: Qt D-Bus delivers the portal's answers only
// once the main thread's event loop runs.
void serve(hq::RemoteDesktopKeys* keys) {
  using Clock = std::chrono::steady_clock;
  Clock::time_point requested;
  const auto ms_since = [](Clock::time_point from) {
    return std::chrono::duration<double, std::milli>(Clock::now() - from).count();
  };
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream words(line);
    std::string verb;
    words >> verb;
    std::vector<uint32_t> codes;
    for (uint32_t code; words >> code;) codes.push_back(code);
    if (verb == "start") {
      requested = Clock::now();
      std::string why;
      if (keys->start(why))
        std::printf("started %.1f\n", ms_since(requested));
      else
        std::printf("failed %s\n", why.c_str());
    } else {
      bool sent = true;
      for (uint32_t code : codes) sent = keys->send_keycode(code, true) && sent;
      for (auto it = codes.rbegin(); it != codes.rend(); ++it)
        sent = keys->send_keycode(*it, false) && sent;
      if (verb == "first-key")
        std::printf("first-key %.1f\n", ms_since(requested));
      else
        std::printf("%s %s\n", sent ? "ok" : "failed", line.c_str());
    }
    std::fflush(stdout);
  }
}

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  std::unique_ptr<hq::RemoteDesktopKeys> keys = hq::make_portal_remote_desktop_keys();
  std::thread lines([&] {
    serve(keys.get());
    QMetaObject::invokeMethod(&app, &QCoreApplication::quit, Qt::QueuedConnection);
  });
  const int result = app.exec();
  lines.join();
  return result;
}
