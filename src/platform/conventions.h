#pragma once
// What differs from one OS to the next without asking the OS anything: its name, the modifier
// "CommandOrControl" stands for, where per-user files go, the launch-at-login entry's place and
// format, the settings panes it can open, and the texts that name its own permissions. Plain data
// and plain C++, compiled on every OS so that tests read each one; the core asks
// host_conventions() and never tests which OS it is built for.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace hq {

// The launch-at-login entry: one file per user whose existence means "enabled". Computed on
// every call, as the places follow the environment (HOME, XDG_CONFIG_HOME).
struct LoginItemFormat {
  // Where the entry goes; none when the home folder is unknown.
  std::optional<std::filesystem::path> (*location)();
  // The entry that starts the program at `executable`.
  std::string (*contents)(const std::filesystem::path& executable);
  // Why no lasting entry can name the program at `executable`; empty when one can.
  std::string (*refusal)(const std::filesystem::path& executable);
};

struct PlatformConventions {
  // "linux", "macos": the answer of "get_app_info".
  std::string_view name;
  // The modifier bit (see main/hotkey.h) "CommandOrControl" stands for.
  uint8_t command_or_control;
  // How messages name the Super (Mod4) / Command modifier.
  std::string_view super_key_name;
  // The per-user configuration root when HUSHQUILL_CONFIG_DIR is not set (a relative "Hushquill"
  // when no home folder is known).
  std::filesystem::path (*per_user_config_root)();
  LoginItemFormat login_item;
  // The system settings panes of the two permissions; empty where the OS has none.
  std::string_view microphone_settings_address;
  std::string_view accessibility_settings_address;
  // The delivery message when keyboard events may not be posted and the text was copied instead.
  std::string_view copied_untrusted_message;
  // Where an application bundle keeps its resources, relative to the program's folder; empty
  // where programs are not bundled.
  std::string_view bundle_resources;
  // Whether the web engine renders the pages inside the program's own process (Chromium's
  // --single-process) rather than in Qt WebEngine's helper processes.
  bool pages_in_program_process;
};

const PlatformConventions& linux_conventions();
const PlatformConventions& macos_conventions();
// The conventions of the OS this program is built for.
const PlatformConventions& host_conventions();

// The launch-at-login entries' contents, exposed for tests.
std::string xdg_desktop_entry(const std::filesystem::path& executable);
std::string launch_agent_plist(const std::filesystem::path& executable);

// A program that macOS runs from a translocated copy (a downloaded app opened where it was
// unpacked) has no lasting path to name: enabling launch at login is refused with this text.
inline constexpr std::string_view kTranslocatedRefusal =
    "macOS runs Hushquill from a temporary copy. Move Hushquill.app to the Applications folder, "
    "open it from there and turn this on again";
// Whether `executable` lies in such a copy (a folder named "AppTranslocation" on its path).
bool is_translocated(const std::filesystem::path& executable);

}  // namespace hq
