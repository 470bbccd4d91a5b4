#pragma once
// The keys of the user's current keyboard layout, read through Text Input Sources.

#include <memory>

#include "platform/macos/mac_keys.h"

namespace hq {

// Text Input Sources may only be used on the main thread.
KeyboardLayout read_keyboard_layout();

// The layout as last read on the main thread, for threads that need it later: read when created
// and again whenever the user selects another input source.
class KeyboardLayoutCache {
 public:
  virtual ~KeyboardLayoutCache() = default;
  virtual KeyboardLayout current() const = 0;  // any thread
};

// Main thread only.
std::shared_ptr<KeyboardLayoutCache> make_keyboard_layout_cache();

}  // namespace hq
