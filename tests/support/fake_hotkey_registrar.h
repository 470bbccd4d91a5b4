#pragma once
// A HotkeyRegistrar for unit tests: keeps the registered combinations and their handlers, logs
// registrations and refuses them when told to. The held combinations are locked: with a shell
// that runs main-thread work inline, the controller grabs Escape on the thread that opened the
// microphone while the test presses keys on its own.

#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/platform.h"

namespace hq::testing {

class FakeHotkeyRegistrar : public HotkeyRegistrar {
 public:
  Status register_hotkey(const HotKey& hotkey, HotkeyHandler handler) override {
    std::lock_guard lock(mutex_);
    calls.push_back("register " + to_string(hotkey));
    if (refusal) return Error{*refusal};
    if (!registered) registered = hotkey;
    held_.emplace_back(hotkey, std::move(handler));
    return {};
  }
  Status unregister_hotkey(const HotKey& hotkey) override {
    std::lock_guard lock(mutex_);
    if (registered == hotkey) registered.reset();
    std::erase_if(held_, [&](const auto& entry) { return entry.first == hotkey; });
    return {};
  }
  Status unregister_all() override {
    std::lock_guard lock(mutex_);
    calls.push_back("unregister_all");
    registered.reset();
    held_.clear();
    return {};
  }

  // What the OS would do when the user presses or releases the shortcut (the first combination
  // registered), or another held combination.
  void fire(KeyState state) {
    std::optional<HotKey> shortcut;
    {
      std::lock_guard lock(mutex_);
      shortcut = registered;
    }
    if (shortcut) fire(*shortcut, state);
  }
  // The handlers run without the lock: they may register and release keys.
  void fire(const HotKey& hotkey, KeyState state) {
    std::vector<std::pair<HotKey, HotkeyHandler>> held;
    {
      std::lock_guard lock(mutex_);
      held = held_;
    }
    for (const auto& [key, handler] : held)
      if (key == hotkey) handler(key, state);
  }
  std::vector<HotKey> held() const {
    std::lock_guard lock(mutex_);
    std::vector<HotKey> keys;
    for (const auto& entry : held_) keys.push_back(entry.first);
    return keys;
  }

  std::optional<HotKey> registered;
  std::optional<std::string> refusal;
  std::vector<std::string> calls;

 private:
  mutable std::mutex mutex_;
  std::vector<std::pair<HotKey, HotkeyHandler>> held_;
};

}  // namespace hq::testing
