#include "platform/linux/linux_permissions.h"

namespace hq {
namespace {

class LinuxPermissionProbe : public PermissionProbe {
 public:
  explicit LinuxPermissionProbe(std::function<bool()> can_type) : can_type_(std::move(can_type)) {}

  // Desktop Linux has no per-application microphone permission that a program could query.
  PermissionState microphone_authorization() override { return PermissionState::Unsupported; }
  PermissionState accessibility_authorization() override {
    return can_type_() ? PermissionState::Granted : PermissionState::Denied;
  }
  void request_microphone_access() override {}
  // There are no privacy panes to open.
  void open_settings_address(std::string_view) override {}

 private:
  std::function<bool()> can_type_;
};

}  // namespace

std::unique_ptr<PermissionProbe> make_linux_permission_probe(std::function<bool()> can_type) {
  return std::make_unique<LinuxPermissionProbe>(std::move(can_type));
}

}  // namespace hq
