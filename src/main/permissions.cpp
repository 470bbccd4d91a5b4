#include "main/permissions.h"

namespace hq {

std::string_view to_string(PermissionState state) {
  switch (state) {
    case PermissionState::Granted:
      return "granted";
    case PermissionState::Denied:
      return "denied";
    case PermissionState::NotDetermined:
      return "notDetermined";
    case PermissionState::Unsupported:
      return "unsupported";
  }
  return "unsupported";
}

Json permission_status_to_json(const PermissionStatus& status) {
  return Json{{"microphone", to_string(status.microphone)},
              {"accessibility", to_string(status.accessibility)}};
}

std::optional<std::string_view> permission_settings_address(std::string_view permission,
                                                            const PlatformConventions& os) {
  std::string_view address;
  if (permission == "microphone") address = os.microphone_settings_address;
  if (permission == "accessibility") address = os.accessibility_settings_address;
  if (address.empty()) return std::nullopt;
  return address;
}

PermissionStatus get_permissions(PermissionProbe& probe) {
  return {probe.microphone_authorization(), probe.accessibility_authorization()};
}

void request_permission(PermissionProbe& probe, std::string_view permission) {
  if (permission == "microphone") probe.request_microphone_access();
  if (permission == "accessibility") probe.request_accessibility_access();
}

void open_permission_settings(PermissionProbe& probe, std::string_view permission,
                              const PlatformConventions& os) {
  if (auto address = permission_settings_address(permission, os))
    probe.open_settings_address(*address);
}

}  // namespace hq
