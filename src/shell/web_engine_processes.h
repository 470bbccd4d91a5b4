#pragma once
// How the page engine (Chromium inside Qt WebEngine) is set up to stay light. Both windows show
// small pages of our own bundle, so the pages render in the program's own process, and they are
// drawn in software: loading a GL driver (on machines without a GPU, Mesa's llvmpipe pulls in
// all of LLVM) cost more memory and start time than two small windows ever save by it.

namespace hq {

// Adds our switches to QTWEBENGINE_CHROMIUM_FLAGS, keeping any the user set (theirs come last,
// so they win), and chooses software drawing unless the user chose otherwise. Call before the
// QApplication is created.
void configure_web_engine_processes();

}  // namespace hq
