#pragma once
// Changing the user's settings: validate, apply the shortcut, save "settings.json", replace the
// record in memory, send it to every window ("settings-saved") and report "Settings saved.".

#include "base/result.h"
#include "main/app.h"
#include "store/settings.h"

namespace hq {

// The body of the command "set_settings"; main thread only. Returns the new record.
// Steps that succeeded before a failing one are not undone (a changed shortcut stays
// registered), but the file is replaced atomically, so it is either the old or the new record.
Result<AppSettings> set_settings(const AppHandle& app, const AppSettings& settings);

}  // namespace hq
