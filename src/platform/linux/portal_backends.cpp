#include "platform/linux/portal_backends.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>

namespace hq {
namespace {

std::vector<std::string> split(std::string_view text, char separator) {
  std::vector<std::string> parts;
  while (!text.empty()) {
    const std::size_t end = text.find(separator);
    if (end != 0) parts.emplace_back(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return parts;
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
    text.remove_suffix(1);
  return text;
}

bool same_ignoring_case(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    return lower(x) == lower(y);
  });
}

// The keys of the [portal] group of one .portal file.
PortalBackend read_backend(const std::filesystem::path& file) {
  PortalBackend backend;
  backend.name = file.stem().string();
  std::ifstream in(file);
  bool in_portal_group = false;
  for (std::string line; std::getline(in, line);) {
    const std::string_view text = trimmed(line);
    if (text.starts_with('[')) {
      in_portal_group = text == "[portal]";
      continue;
    }
    const std::size_t equals = text.find('=');
    if (!in_portal_group || equals == std::string_view::npos) continue;
    const std::string_view key = trimmed(text.substr(0, equals));
    const std::string_view value = trimmed(text.substr(equals + 1));
    if (key == "Interfaces") backend.interfaces = split(value, ';');
    if (key == "UseIn") backend.use_in = split(value, ';');
  }
  return backend;
}

}  // namespace

std::vector<PortalBackend> read_portal_backends(const std::filesystem::path& folder) {
  std::vector<PortalBackend> backends;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    if (entry.path().extension() == ".portal") backends.push_back(read_backend(entry.path()));
  }
  return backends;
}

bool portal_interface_is_desktops_own(const std::vector<PortalBackend>& backends,
                                      std::string_view interface,
                                      const std::vector<std::string>& desktops) {
  if (desktops.empty() || backends.empty()) return true;
  // Plain <algorithm> calls: the libc++ the macOS-like build uses lacks the range versions.
  const auto any = [](const auto& range, const auto& test) {
    return std::any_of(range.begin(), range.end(), test);
  };
  return any(backends, [&](const PortalBackend& backend) {
    const bool has_interface = std::find(backend.interfaces.begin(), backend.interfaces.end(),
                                         interface) != backend.interfaces.end();
    const bool made_for_desktop = any(backend.use_in, [&](const std::string& use) {
      return any(desktops,
                 [&](const std::string& desktop) { return same_ignoring_case(use, desktop); });
    });
    return has_interface && made_for_desktop;
  });
}

bool portal_interface_is_sessions_own(std::string_view interface) {
  const char* current = std::getenv("XDG_CURRENT_DESKTOP");
  const char* folder = std::getenv("XDG_DESKTOP_PORTAL_DIR");
  return portal_interface_is_desktops_own(
      read_portal_backends(folder && *folder ? folder : "/usr/share/xdg-desktop-portal/portals"),
      interface, split(current ? current : "", ':'));
}

}  // namespace hq
