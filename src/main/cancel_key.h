#pragma once
// Escape, the recording controller's cancel key.

#include "main/app.h"

namespace hq {

// While a recording runs, Escape cancels it. It is held only for that time, so it reaches other
// programs otherwise, and never when the shortcut itself is on Escape. Failing to hold it (another
// program has it) is only logged. Main thread, called by the recording controller.
void grab_cancel_key(const AppHandle& app);
void release_cancel_key(const AppHandle& app);

// While a long transcription is typed, Escape stops the typing; released with
// release_cancel_key once it ends. A short text is typed before a press could matter, so it is
// typed with Escape left to the other programs.
void grab_cancel_key_for_typing(const AppHandle& app);

// While delivery waits for the user to let go of the keys they hold, Escape ends the wait with
// nothing typed: alone, or with the shortcut's modifiers, which are often the keys still down.
// Released with release_cancel_key once the delivery ends.
void grab_cancel_key_while_keys_held(const AppHandle& app);

}  // namespace hq
