#pragma once
// The global shortcut: accelerator grammar, registrar interface, registration and handler.
namespace hq {
class HotkeyRegistrar {
 public:
  virtual ~HotkeyRegistrar() = default;
};
}  // namespace hq
