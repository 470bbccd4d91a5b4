#pragma once
// The microphone and Accessibility permissions: their states, the request, the settings panes.

#include <optional>
#include <string_view>

#include "base/json.h"
#include "platform/conventions.h"

namespace hq {

enum class PermissionState { Granted, Denied, NotDetermined, Unsupported };

// "granted", "denied", "notDetermined", "unsupported".
std::string_view to_string(PermissionState state);

struct PermissionStatus {
  PermissionState microphone = PermissionState::Unsupported;
  PermissionState accessibility = PermissionState::Denied;
};

Json permission_status_to_json(const PermissionStatus& status);

// What the OS says; every call asks it again.
class PermissionProbe {
 public:
  virtual ~PermissionProbe() = default;

  // The microphone's authorization. The recording controller continues on Granted and
  // Unsupported (no way to ask), requests access on NotDetermined and refuses on Denied.
  virtual PermissionState microphone_authorization() = 0;
  // Whether this process may post keyboard events into other applications (Granted or Denied).
  virtual PermissionState accessibility_authorization() = 0;
  // Asks the OS to prompt for microphone access; returns at once, the answer is not awaited.
  virtual void request_microphone_access() = 0;
  // Asks the OS to prompt for the right to post keyboard events (macOS adds the program to the
  // Accessibility list); nothing where no such permission exists. Returns at once.
  virtual void request_accessibility_access() {}
  // Opens a system settings address without waiting; failures are silent.
  virtual void open_settings_address(std::string_view address) = 0;
};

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
