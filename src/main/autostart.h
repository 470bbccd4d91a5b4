#pragma once
// Launch at login: the login-item registrar and the two commands.
namespace hq {
class LoginItemRegistrar {
 public:
  virtual ~LoginItemRegistrar() = default;
};
}  // namespace hq
