#pragma once
// How the page engine (Chromium inside Qt WebEngine) splits itself into processes. Both windows
// show small pages of our own bundle, so one renderer process serves them all and the GPU
// service runs as a thread of the program instead of a process of its own.

namespace hq {

// Adds our switches to QTWEBENGINE_CHROMIUM_FLAGS, keeping any the user set (theirs come last,
// so they win). Call before the QApplication is created.
void configure_web_engine_processes();

}  // namespace hq
