// macOS: Application Support, a per-user launch agent, the System Settings privacy panes, and the
// Accessibility permission for keystrokes.

#include "base/home.h"
#include "platform/platform.h"
#include "platform/conventions.h"

namespace fs = std::filesystem;

namespace hq {
namespace {

fs::path config_root() {
  const auto home = home_directory();
  if (!home) return "Hushquill";
  return *home / "Library/Application Support" / "Hushquill";
}

std::optional<fs::path> launch_agent_path() {
  const auto home = home_directory();
  if (!home) return std::nullopt;
  return *home / "Library" / "LaunchAgents" / "Hushquill.plist";
}

std::string xml_escaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string translocation_refusal(const fs::path& executable) {
  return is_translocated(executable) ? std::string(kTranslocatedRefusal) : std::string();
}

}  // namespace

std::string launch_agent_plist(const fs::path& executable) {
  std::string plist = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  plist +=
      "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
      "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n";
  plist += "<plist version=\"1.0\">\n";
  plist += "<dict>\n";
  plist += "  <key>Label</key>\n";
  plist += "  <string>Hushquill</string>\n";
  plist += "  <key>ProgramArguments</key>\n";
  plist += "  <array>\n";
  plist += "    <string>" + xml_escaped(executable.string()) + "</string>\n";
  plist += "  </array>\n";
  plist += "  <key>RunAtLoad</key>\n";
  plist += "  <true/>\n";
  plist += "</dict>\n";
  plist += "</plist>\n";
  return plist;
}

bool is_translocated(const fs::path& executable) {
  for (const fs::path& part : executable)
    if (part == "AppTranslocation") return true;
  return false;
}

const PlatformConventions& macos_conventions() {
  static const PlatformConventions conventions{
      .name = "macos",
      .command_or_control = mods::kSuper,
      .super_key_name = "Command",
      .per_user_config_root = &config_root,
      .login_item = {&launch_agent_path, &launch_agent_plist, &translocation_refusal},
      .microphone_settings_address =
          "x-apple.systempreferences:com.apple.preference.security?Privacy_Microphone",
      .accessibility_settings_address =
          "x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility",
      .copied_untrusted_message =
          "Copied to clipboard (grant Accessibility permission for auto-paste).",
      // Hushquill.app/Contents/MacOS/Hushquill: the resources are in Contents/Resources.
      .bundle_resources = "../Resources",
      // Qt documents --single-process among its debugging switches, and its deployment notes
      // have QtWebEngineProcess signed with the entitlements Qt ships beside it
      // (QtWebEngineProcess.entitlements): under the hardened runtime that helper is where
      // Chromium's JavaScript compiler may run. In the program's own process it would be
      // refused, and the pages would stay blank in a Developer ID build.
      .pages_in_program_process = false,
  };
  return conventions;
}

}  // namespace hq
