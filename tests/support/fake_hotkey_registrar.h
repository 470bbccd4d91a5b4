#pragma once
// A HotkeyRegistrar for unit tests: keeps the one registered combination and its handler, logs
// every call, and refuses registrations when told to.

#include <optional>
#include <string>
#include <vector>

#include "main/hotkey.h"

namespace hq::testing {

class FakeHotkeyRegistrar : public HotkeyRegistrar {
 public:
  Status register_hotkey(const HotKey& hotkey, HotkeyHandler handler) override {
    calls.push_back("register " + to_string(hotkey));
    if (refusal) return Error{*refusal};
    registered = hotkey;
    handler_ = std::move(handler);
    return {};
  }
  Status unregister_all() override {
    calls.push_back("unregister_all");
    registered.reset();
    handler_ = nullptr;
    return {};
  }

  // What the OS would do when the user presses or releases the registered combination.
  void fire(KeyState state) {
    if (handler_) handler_(*registered, state);
  }

  std::optional<HotKey> registered;
  std::optional<std::string> refusal;
  std::vector<std::string> calls;

 private:
  HotkeyHandler handler_;
};

}  // namespace hq::testing
