// hq_mutter_keys: presses keys through mutter's remote-desktop interface with the program's own
// sender, as the user's keyboard would, for tests against a real GNOME session. One session for
// the whole run. Lines on standard input:
//   start                 opens the input session; answers "started MS" (request to the first
//                         key allowed), or "failed REASON"
//   chord CODE...         presses the evdev key codes in order and releases them in reverse
//   type TEXT             presses and releases each character of the UTF-8 text by its keysym
// Every other line is answered "ok LINE" once its keys are sent, or "failed LINE".

#include <xkbcommon/xkbcommon.h>

#include <QCoreApplication>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "base/utf8.h"
#include "platform/linux/mutter_remote_desktop.h"

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  std::unique_ptr<hq::RemoteDesktopKeys> keys = hq::make_mutter_remote_desktop_keys();
  using Clock = std::chrono::steady_clock;
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream words(line);
    std::string verb;
    words >> verb;
    if (verb == "start") {
      const Clock::time_point requested = Clock::now();
      std::string why;
      if (keys->start(why))
        std::printf("started %.1f\n",
                    std::chrono::duration<double, std::milli>(Clock::now() - requested).count());
      else
        std::printf("failed %s\n", why.c_str());
      std::fflush(stdout);
      continue;
    }
    bool sent = true;
    if (verb == "type") {
      const std::string text = line.size() > 5 ? line.substr(5) : std::string();
      for (char32_t character : hq::utf16_to_code_points(hq::utf8_to_utf16(text))) {
        const uint32_t keysym = xkb_utf32_to_keysym(character);
        sent = keys->send_keysym(keysym, true) && keys->send_keysym(keysym, false) && sent;
      }
    } else if (verb == "chord") {
      std::vector<uint32_t> codes;
      for (uint32_t code; words >> code;) codes.push_back(code);
      for (uint32_t code : codes) sent = keys->send_keycode(code, true) && sent;
      for (auto it = codes.rbegin(); it != codes.rend(); ++it)
        sent = keys->send_keycode(*it, false) && sent;
    } else {
      sent = false;
    }
    std::printf("%s %s\n", sent ? "ok" : "failed", line.c_str());
    std::fflush(stdout);
  }
  return 0;
}
