// The permission commands over a recording probe.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "main/permissions.h"
#include "support/test_platform.h"

namespace hq {
namespace {

using testing::TestPermissionProbe;

TEST(Permissions, StatusJsonHasBothKeysInOrder) {
  TestPermissionProbe probe;
  probe.microphone = PermissionState::NotDetermined;
  probe.accessibility = PermissionState::Denied;
  EXPECT_EQ(permission_status_to_json(get_permissions(probe)).dump(),
            R"({"microphone":"notDetermined","accessibility":"denied"})");
  probe.microphone = PermissionState::Unsupported;
  probe.accessibility = PermissionState::Granted;
  EXPECT_EQ(permission_status_to_json(get_permissions(probe)).dump(),
            R"({"microphone":"unsupported","accessibility":"granted"})");
}

TEST(Permissions, OnlyTheExactNamesAct) {
  TestPermissionProbe probe;
  for (const char* name : {"Microphone", "Accessibility", "camera", ""})
    request_permission(probe, name);
  for (const char* name : {"Microphone", "Accessibility", "camera", ""})
    open_permission_settings(probe, name, macos_conventions());
  EXPECT_TRUE(probe.calls.empty());

  // Linux has no privacy panes: nothing is opened there.
  open_permission_settings(probe, "microphone", linux_conventions());
  open_permission_settings(probe, "accessibility", linux_conventions());
  EXPECT_TRUE(probe.calls.empty());

  request_permission(probe, "microphone");
  request_permission(probe, "accessibility");
  open_permission_settings(probe, "microphone", macos_conventions());
  open_permission_settings(probe, "accessibility", macos_conventions());
  EXPECT_EQ(probe.calls,
            (std::vector<std::string>{
                "request microphone", "request accessibility",
                "open x-apple.systempreferences:com.apple.preference.security?Privacy_Microphone",
                "open "
                "x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility"}));
}

}  // namespace
}  // namespace hq
