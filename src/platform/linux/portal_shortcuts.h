#pragma once
// The global shortcut through the desktop portal's GlobalShortcuts interface
// (org.freedesktop.portal.GlobalShortcuts on the session bus), for Wayland sessions whose desktop
// offers it: one session, one shortcut; Activated is a press and Deactivated a release.

#include <QString>
#include <memory>
#include <string>

#include "platform/platform.h"

namespace hq {

inline constexpr const char* kPortalBusName = "org.freedesktop.portal.Desktop";
inline constexpr const char* kPortalObjectPath = "/org/freedesktop/portal/desktop";
inline constexpr const char* kPortalShortcutsInterface = "org.freedesktop.portal.GlobalShortcuts";
inline constexpr const char* kPortalShortcutId = "dictate";

// Whether the session's portal offers GlobalShortcuts. Needs the application object; waits at
// most about a second for the portal.
bool portal_global_shortcuts_available();

// A combination in the portal's trigger notation (the XDG shortcuts form: "CTRL+SHIFT+space").
std::string portal_trigger(const HotKey& hotkey);

// The path of the Request object the portal makes for a call that carries handle_token `token`,
// from the caller's unique bus name (":1.42" → ".../request/1_42/TOKEN").
QString portal_request_path(const QString& unique_name, const QString& token);

// Create on the main thread once the application exists. Registration waits for the portal's
// answers (it may ask the user) with a nested event loop.
std::unique_ptr<HotkeyRegistrar> make_portal_hotkey_registrar();

}  // namespace hq
