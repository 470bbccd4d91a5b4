#include "platform/linux/linux_permissions.h"

#include "platform/linux/xtest_keyboard.h"

namespace hq {
namespace {

class LinuxPermissionProbe : public PermissionProbe {
 public:
  // Desktop Linux has no per-application microphone permission that a program could query.
  PermissionState microphone_authorization() override { return PermissionState::Unsupported; }
  PermissionState accessibility_authorization() override {
    return xtest_available() ? PermissionState::Granted : PermissionState::Denied;
  }
  void request_microphone_access() override {}
  // There are no privacy panes to open.
  void open_settings_address(std::string_view) override {}
};

}  // namespace

std::unique_ptr<PermissionProbe> make_linux_permission_probe() {
  return std::make_unique<LinuxPermissionProbe>();
}

}  // namespace hq
