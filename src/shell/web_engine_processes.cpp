#include "shell/web_engine_processes.h"

#include <cstdlib>
#include <string>

namespace hq {

void configure_web_engine_processes() {
  // --process-per-site: every page of one site (our qrc bundle) shares one renderer, so the
  //   control window adds a page, not a process.
  // --in-process-gpu: compositing needs no process of its own for two small windows; without
  //   a GPU (software rendering) a separate process would only cost memory and start time.
  std::string flags = "--process-per-site --in-process-gpu";
  if (const char* user = std::getenv("QTWEBENGINE_CHROMIUM_FLAGS"); user && *user) {
    flags += ' ';
    flags += user;
  }
  ::setenv("QTWEBENGINE_CHROMIUM_FLAGS", flags.c_str(), 1);
}

}  // namespace hq
