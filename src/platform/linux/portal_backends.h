#pragma once
// Which desktop's backend answers for an interface of the desktop portal. xdg-desktop-portal
// hands each interface to a backend installed for the session's desktop (the "UseIn" of the
// backends' .portal files); before version 1.18 it falls back to any installed backend that has
// the interface, whatever desktop it was made for: GNOME 43 with xdg-desktop-portal-kde installed
// offers GlobalShortcuts through KDE's backend, which refuses every shortcut there. Such an
// answer is not the session's.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace hq {

// One backend as its .portal file describes it.
struct PortalBackend {
  std::string name;                     // the file's name without ".portal" ("gnome", "kde")
  std::vector<std::string> interfaces;  // "org.freedesktop.impl.portal.GlobalShortcuts", ...
  std::vector<std::string> use_in;      // desktops it is made for ("gnome", "KDE")
};

// The backends described in `folder`; none when it cannot be read.
std::vector<PortalBackend> read_portal_backends(const std::filesystem::path& folder);

// Whether a backend made for one of `desktops` (any letter case) has `interface`. True when
// there is nothing to judge by: no desktop named, or no backend file found.
bool portal_interface_is_desktops_own(const std::vector<PortalBackend>& backends,
                                      std::string_view interface,
                                      const std::vector<std::string>& desktops);

// The same for this session: $XDG_CURRENT_DESKTOP and the folder the portal reads
// ($XDG_DESKTOP_PORTAL_DIR, else /usr/share/xdg-desktop-portal/portals).
bool portal_interface_is_sessions_own(std::string_view interface);

}  // namespace hq
