#pragma once
// The microphone and Accessibility permissions: their states, the request, the settings panes.

#include <optional>
#include <string_view>

#include "base/json.h"
#include "platform/platform.h"

namespace hq {

// "granted", "denied", "notDetermined", "unsupported".
std::string_view to_string(PermissionState state);

struct PermissionStatus {
  PermissionState microphone = PermissionState::Unsupported;
  PermissionState accessibility = PermissionState::Denied;
};

Json permission_status_to_json(const PermissionStatus& status);

// The system settings pane of "microphone" or "accessibility" (exact names) on `os`; none for
// other names and where the OS has no such pane.
std::optional<std::string_view> permission_settings_address(
    std::string_view permission, const PlatformConventions& os = host_conventions());

// The bodies of "get_permissions", "request_permission" and "open_permission_settings".
PermissionStatus get_permissions(PermissionProbe& probe);
void request_permission(PermissionProbe& probe, std::string_view permission);
void open_permission_settings(PermissionProbe& probe, std::string_view permission,
                              const PlatformConventions& os = host_conventions());

}  // namespace hq
