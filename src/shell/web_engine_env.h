#pragma once
// What the web engine may take from the environment and the command line. Chromium's remote
// debugging hands every page, and with it the bridge, to whoever connects to its port, so it is
// never inherited: only HUSHQUILL_DEVTOOLS (a loopback port, for tests and development) opens it.

#include <string>

namespace hq {

// `flags` without any remote-debugging switch (--remote-debugging-port=, --remote-debugging-pipe,
// --remote-debugging-address=, ...), the other switches unchanged and in order.
std::string without_remote_debugging(const std::string& flags);

// The DevTools address for a HUSHQUILL_DEVTOOLS value: "PORT" or "127.0.0.1:PORT" (also
// "localhost:PORT"). Empty for anything else: DevTools never listens beyond this machine.
std::string devtools_address(const std::string& value);

// Sets the web engine's environment for this process: QTWEBENGINE_REMOTE_DEBUGGING only from
// HUSHQUILL_DEVTOOLS, remote-debugging switches dropped from QTWEBENGINE_CHROMIUM_FLAGS. (The
// engine never sees the program's own arguments.) Says on stderr what it changed.
void configure_web_engine_environment();

}  // namespace hq
