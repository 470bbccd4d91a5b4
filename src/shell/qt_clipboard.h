#pragma once
// The system clipboard through Qt. Qt's clipboard belongs to the main thread, so callers on
// other threads (the transcription job) hand each operation to it and wait.

#include <memory>

#include "main/shell.h"
#include "platform/platform.h"

namespace hq {

// `shell` must outlive the returned object.
std::unique_ptr<ClipboardAccess> make_qt_clipboard(Shell& shell);

}  // namespace hq
