/*
 * Inherited debugging settings are stripped from the process environment first, and only then is a
 * checked address written back, so an early return leaves QTWEBENGINE_REMOTE_DEBUGGING unset. This
 * has to run before the web engine starts and reads these variables, and before other threads use
 * the environment, because setenv and unsetenv are not thread-safe.
 */
#include "shell/web_engine_env.h"

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string_view>

namespace hq {
namespace {

bool is_remote_debugging_switch(std::string_view word) {
  while (!word.empty() && word.front() == '-') word.remove_prefix(1);
  // Matching by prefix covers the whole family, with or without a value:
  // "--remote-debugging-port=9222" is compared as "remote-debugging-port=9222".
  return word.rfind("remote-debugging", 0) == 0 || word.rfind("remote-allow-origins", 0) == 0;
}

}  // namespace

std::string without_remote_debugging(const std::string& flags) {
  std::istringstream words(flags);
  std::string kept;
  for (std::string word; words >> word;) {
    if (is_remote_debugging_switch(word)) continue;
    if (!kept.empty()) kept += ' ';
    kept += word;
  }
  return kept;
}

std::string devtools_address(const std::string& value) {
  std::string host = "127.0.0.1";
  std::string port = value;
  if (const auto colon = value.rfind(':'); colon != std::string::npos) {
    host = value.substr(0, colon);
    port = value.substr(colon + 1);
    if (host == "localhost") host = "127.0.0.1";
    if (host != "127.0.0.1") return {};
  }
  // At most five characters, all digits, keeps std::stoi from throwing: the largest value it can
  // meet is 99999.
  if (port.empty() || port.size() > 5) return {};
  for (char c : port)
    if (c < '0' || c > '9') return {};
  const int number = std::stoi(port);
  if (number < 1 || number > 65535) return {};
  return host + ":" + port;
}

void configure_web_engine_environment() {
  if (const char* inherited = std::getenv("QTWEBENGINE_CHROMIUM_FLAGS")) {
    const std::string kept = without_remote_debugging(inherited);
    if (kept != inherited) {
      ::setenv("QTWEBENGINE_CHROMIUM_FLAGS", kept.c_str(), 1);
      std::fprintf(
          stderr,
          "Hushquill: remote-debugging switches in QTWEBENGINE_CHROMIUM_FLAGS are ignored; "
          "set HUSHQUILL_DEVTOOLS for DevTools.\n");
    }
  }
  if (std::getenv("QTWEBENGINE_REMOTE_DEBUGGING")) {
    ::unsetenv("QTWEBENGINE_REMOTE_DEBUGGING");
    std::fprintf(stderr,
                 "Hushquill: QTWEBENGINE_REMOTE_DEBUGGING is ignored; set HUSHQUILL_DEVTOOLS for "
                 "DevTools.\n");
  }
  const char* wanted = std::getenv("HUSHQUILL_DEVTOOLS");
  // An empty value counts as unset, so it gives no message.
  if (!wanted || !*wanted) return;
  const std::string address = devtools_address(wanted);
  if (address.empty()) {
    std::fprintf(
        stderr,
        "Hushquill: HUSHQUILL_DEVTOOLS must be a port or 127.0.0.1:PORT; DevTools stays off.\n");
    return;
  }
  ::setenv("QTWEBENGINE_REMOTE_DEBUGGING", address.c_str(), 1);
  std::fprintf(stderr, "Hushquill: DevTools listening on %s (HUSHQUILL_DEVTOOLS).\n",
               address.c_str());
}

}  // namespace hq
