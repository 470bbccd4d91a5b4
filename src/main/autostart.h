#pragma once
// Launch at login: the login-item registrar and the commands "get_autostart" and "set_autostart".
// The state lives only in the OS (one file per user); nothing here caches it.

#include <filesystem>
#include <memory>
#include <string>

#include "base/result.h"
#include "main/app.h"
#include "platform/platform.h"

namespace hq {

// The entry in `format`'s place and format that starts the program at `executable`.
std::unique_ptr<LoginItemRegistrar> make_file_login_item(std::filesystem::path executable,
                                                         const LoginItemFormat& format);
// The entry of the OS this program runs on. `executable` is made canonical here.
std::unique_ptr<LoginItemRegistrar> make_login_item_registrar(std::filesystem::path executable);

// Command bodies. Errors: "Failed to check autostart: <error>", "Failed to enable autostart:
// <error>", "Failed to disable autostart: <error>".
Result<bool> get_autostart(const AppHandle& app);
Status set_autostart(const AppHandle& app, bool enabled);

}  // namespace hq
