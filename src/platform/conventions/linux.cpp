// Linux: XDG folders, an XDG autostart entry, no settings panes to open.

#include "base/home.h"
#include "platform/platform.h"
#include "platform/conventions.h"

namespace fs = std::filesystem;

namespace hq {
namespace {

fs::path config_root() {
  const auto config = xdg_config_home();
  if (!config) return "Hushquill";
  return *config / "Hushquill";
}

std::optional<fs::path> autostart_entry_path() {
  const auto config = xdg_config_home();
  if (!config) return std::nullopt;
  return *config / "autostart" / "Hushquill.desktop";
}

// Quotes one Exec argument as the Desktop Entry specification asks: the whole argument in
// double quotes with ", `, $ and \ escaped, then "%" doubled (field codes), then the key-file
// string escapes, which the reader undoes first (so a literal backslash ends up as four).
std::string desktop_exec_argument(const std::string& argument) {
  std::string quoted = "\"";
  for (char c : argument) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    if (c == '%') quoted += '%';
    quoted += c;
  }
  quoted += '"';
  std::string value;
  for (char c : quoted) {
    switch (c) {
      case '\\':
        value += "\\\\";
        break;
      case '\n':
        value += "\\n";
        break;
      case '\t':
        value += "\\t";
        break;
      case '\r':
        value += "\\r";
        break;
      default:
        value += c;
    }
  }
  return value;
}

std::string no_refusal(const fs::path&) {
  return {};
}

}  // namespace

std::string xdg_desktop_entry(const fs::path& executable) {
  std::string entry = "[Desktop Entry]\n";
  entry += "Type=Application\n";
  entry += "Name=Hushquill\n";
  entry += "Comment=Local dictation\n";
  entry += "Exec=" + desktop_exec_argument(executable.string()) + "\n";
  entry += "Terminal=false\n";
  entry += "X-GNOME-Autostart-enabled=true\n";
  return entry;
}

const PlatformConventions& linux_conventions() {
  static const PlatformConventions conventions{
      .name = "linux",
      .command_or_control = mods::kControl,
      .super_key_name = "Super",
      .per_user_config_root = &config_root,
      .login_item = {&autostart_entry_path, &xdg_desktop_entry, &no_refusal},
      // The desktop has no privacy panes to open.
      .microphone_settings_address = "",
      .accessibility_settings_address = "",
      // There is no permission to grant: the X server lacks the extension that types for us (the
      // Wayland typist has its own text).
      .copied_untrusted_message =
          "Copied to clipboard (auto-paste needs the XTest extension of the X server).",
      .bundle_resources = "",
      // The renderer as threads of the program instead of a renderer and two zygote processes:
      // less memory, and the pill answers sooner after launch.
      .pages_in_program_process = true,
  };
  return conventions;
}

}  // namespace hq
