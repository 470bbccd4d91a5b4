#pragma once
// A HotkeyRegistrar for unit tests: keeps the registered combinations and their handlers, logs
// registrations and refuses them when told to.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/platform.h"

namespace hq::testing {

class FakeHotkeyRegistrar : public HotkeyRegistrar {
 public:
  Status register_hotkey(const HotKey& hotkey, HotkeyHandler handler) override {
    calls.push_back("register " + to_string(hotkey));
    if (refusal) return Error{*refusal};
    if (!registered) registered = hotkey;
    held_.emplace_back(hotkey, std::move(handler));
    return {};
  }
  Status unregister_hotkey(const HotKey& hotkey) override {
    if (registered == hotkey) registered.reset();
    std::erase_if(held_, [&](const auto& entry) { return entry.first == hotkey; });
    return {};
  }
  Status unregister_all() override {
    calls.push_back("unregister_all");
    registered.reset();
    held_.clear();
    return {};
  }

  // What the OS would do when the user presses or releases the shortcut (the first combination
  // registered), or another held combination.
  void fire(KeyState state) {
    if (registered) fire(*registered, state);
  }
  void fire(const HotKey& hotkey, KeyState state) {
    for (const auto& [key, handler] : std::vector(held_))
      if (key == hotkey) handler(key, state);
  }
  std::vector<HotKey> held() const {
    std::vector<HotKey> keys;
    for (const auto& entry : held_) keys.push_back(entry.first);
    return keys;
  }

  std::optional<HotKey> registered;
  std::optional<std::string> refusal;
  std::vector<std::string> calls;

 private:
  std::vector<std::pair<HotKey, HotkeyHandler>> held_;
};

}  // namespace hq::testing
