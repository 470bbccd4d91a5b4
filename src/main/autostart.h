#pragma once
// Launch at login: the login-item registrar and the commands "get_autostart" and "set_autostart".
// The state lives only in the OS (one file per user); nothing here caches it.

#include <filesystem>
#include <memory>
#include <string>

#include "base/result.h"
#include "main/app.h"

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
// A per-user launch agent "~/Library/LaunchAgents/Hushquill.plist". A program that macOS runs
// from a translocated copy (a downloaded app opened where it was unpacked) has no lasting path
// to name: enabling is refused with kTranslocatedRefusal.
std::unique_ptr<LoginItemRegistrar> make_launch_agent_registrar(std::filesystem::path executable);
inline constexpr std::string_view kTranslocatedRefusal =
    "macOS runs Hushquill from a temporary copy. Move Hushquill.app to the Applications folder, "
    "open it from there and turn this on again";
// Whether `executable` lies in such a copy (a folder named "AppTranslocation" on its path).
bool is_translocated(const std::filesystem::path& executable);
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
