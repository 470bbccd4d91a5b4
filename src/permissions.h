#pragma once
// Microphone and Accessibility permissions.
namespace hq {
class PermissionProbe {
 public:
  virtual ~PermissionProbe() = default;
};
}  // namespace hq
