#pragma once
// Launch at login: the login-item registrar and the commands "get_autostart" and "set_autostart".
// The state lives only in the OS (one file per user); nothing here caches it.

#include <filesystem>
#include <memory>
#include <string>

#include "main/app.h"
#include "base/result.h"

namespace hq {

class LoginItemRegistrar {
 public:
  virtual ~LoginItemRegistrar() = default;
  virtual Result<bool> is_enabled() = 0;
  // Writes the entry, creating its folder when missing.
  virtual Status enable() = 0;
  // Removes the entry; an entry that does not exist is not an error.
  virtual Status disable() = 0;
};

// An XDG autostart entry "$XDG_CONFIG_HOME/autostart/Hushquill.desktop" (else ~/.config/...).
std::unique_ptr<LoginItemRegistrar> make_xdg_autostart_registrar(std::filesystem::path executable);
// A per-user launch agent "~/Library/LaunchAgents/Hushquill.plist".
std::unique_ptr<LoginItemRegistrar> make_launch_agent_registrar(std::filesystem::path executable);
// The launch agent on Apple, the XDG entry elsewhere. `executable` is made canonical here.
std::unique_ptr<LoginItemRegistrar> make_login_item_registrar(std::filesystem::path executable);

// The entries' contents, exposed for tests.
std::string xdg_desktop_entry(const std::filesystem::path& executable);
std::string launch_agent_plist(const std::filesystem::path& executable);

// Command bodies. Errors: "Failed to check autostart: <error>", "Failed to enable autostart:
// <error>", "Failed to disable autostart: <error>".
Result<bool> get_autostart(const AppHandle& app);
Status set_autostart(const AppHandle& app, bool enabled);

}  // namespace hq
