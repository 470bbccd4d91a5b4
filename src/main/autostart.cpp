#include "main/autostart.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>

#include "main/paths.h"

namespace fs = std::filesystem;

namespace hq {
namespace {

constexpr const char* kEntryName = "Hushquill";

std::optional<fs::path> home_directory() {
  if (const char* home = std::getenv("HOME"); home && *home) return fs::path(home);
  if (const passwd* entry = getpwuid(getuid()); entry && entry->pw_dir && *entry->pw_dir)
    return fs::path(entry->pw_dir);
  return std::nullopt;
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

// One file per user whose existence means "enabled". The location is computed on every call,
// since it depends on the environment.
class FileLoginItem : public LoginItemRegistrar {
 public:
  using Locate = std::optional<fs::path> (*)();
  using Render = std::string (*)(const fs::path&);

  FileLoginItem(fs::path executable, Locate locate, Render render, std::string refusal = {})
      : executable_(std::move(executable)),
        locate_(locate),
        render_(render),
        refusal_(std::move(refusal)) {}

  Result<bool> is_enabled() override {
    const auto path = locate_();
    if (!path) return Error{"could not find the home directory"};
    std::error_code ec;
    const bool exists = fs::exists(*path, ec);
    if (ec) return Error{path->string() + ": " + ec.message()};
    return exists;
  }

  Status enable() override {
    if (!refusal_.empty()) return Error{refusal_};
    const auto path = locate_();
    if (!path) return Error{"could not find the home directory"};
    std::error_code ec;
    fs::create_directories(path->parent_path(), ec);
    if (ec) return Error{path->parent_path().string() + ": " + ec.message()};
    if (Status written = write_file_atomically(*path, render_(executable_)); !written)
      return Error{path->string() + ": " + written.error()};
    return {};
  }

  Status disable() override {
    const auto path = locate_();
    if (!path) return Error{"could not find the home directory"};
    std::error_code ec;
    fs::remove(*path, ec);
    if (ec) return Error{path->string() + ": " + ec.message()};
    return {};
  }

 private:
  fs::path executable_;
  Locate locate_;
  Render render_;
  std::string refusal_;  // why no entry can name this program; empty when one can
};

std::optional<fs::path> xdg_entry_path() {
  // A relative XDG_CONFIG_HOME is invalid and must be ignored.
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && xdg[0] == '/')
    return fs::path(xdg) / "autostart" / (std::string(kEntryName) + ".desktop");
  const auto home = home_directory();
  if (!home) return std::nullopt;
  return *home / ".config" / "autostart" / (std::string(kEntryName) + ".desktop");
}

std::optional<fs::path> launch_agent_path() {
  const auto home = home_directory();
  if (!home) return std::nullopt;
  return *home / "Library" / "LaunchAgents" / (std::string(kEntryName) + ".plist");
}

}  // namespace

std::string xdg_desktop_entry(const fs::path& executable) {
  std::string entry = "[Desktop Entry]\n";
  entry += "Type=Application\n";
  entry += std::string("Name=") + kEntryName + "\n";
  entry += "Comment=Local dictation\n";
  entry += "Exec=" + desktop_exec_argument(executable.string()) + "\n";
  entry += "Terminal=false\n";
  entry += "X-GNOME-Autostart-enabled=true\n";
  return entry;
}

std::string launch_agent_plist(const fs::path& executable) {
  std::string plist = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  plist +=
      "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
      "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n";
  plist += "<plist version=\"1.0\">\n";
  plist += "<dict>\n";
  plist += "  <key>Label</key>\n";
  plist += std::string("  <string>") + kEntryName + "</string>\n";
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

std::unique_ptr<LoginItemRegistrar> make_xdg_autostart_registrar(fs::path executable) {
  return std::make_unique<FileLoginItem>(std::move(executable), &xdg_entry_path,
                                         &xdg_desktop_entry);
}

bool is_translocated(const fs::path& executable) {
  for (const fs::path& part : executable)
    if (part == "AppTranslocation") return true;
  return false;
}

std::unique_ptr<LoginItemRegistrar> make_launch_agent_registrar(fs::path executable) {
  std::string refusal;
  if (is_translocated(executable)) refusal = std::string(kTranslocatedRefusal);
  return std::make_unique<FileLoginItem>(std::move(executable), &launch_agent_path,
                                         &launch_agent_plist, std::move(refusal));
}

std::unique_ptr<LoginItemRegistrar> make_login_item_registrar(fs::path executable) {
  std::error_code ec;
  if (fs::path canonical = fs::weakly_canonical(executable, ec); !ec) executable = canonical;
#ifdef __APPLE__
  return make_launch_agent_registrar(std::move(executable));
#else
  return make_xdg_autostart_registrar(std::move(executable));
#endif
}

Result<bool> get_autostart(const AppHandle& app) {
  LoginItemRegistrar* items = app->platform.login_items.get();
  if (!items) return Error{"Failed to check autostart: launch at login is not available"};
  auto enabled = items->is_enabled();
  if (!enabled) return Error{"Failed to check autostart: " + enabled.error()};
  return enabled.value();
}

Status set_autostart(const AppHandle& app, bool enabled) {
  const std::string prefix =
      enabled ? "Failed to enable autostart: " : "Failed to disable autostart: ";
  LoginItemRegistrar* items = app->platform.login_items.get();
  if (!items) return Error{prefix + "launch at login is not available"};
  const Status done = enabled ? items->enable() : items->disable();
  if (!done) return Error{prefix + done.error()};
  return {};
}

}  // namespace hq
