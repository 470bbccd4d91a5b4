#pragma once
// Keyboard events on macOS through Core Graphics, posted at the HID event tap. Posting into
// other applications needs the Accessibility trust.

#include <memory>

#include "platform/macos/keyboard_layout.h"
#include "platform/platform.h"

namespace hq {

// `layout` tells which key types "v" for the paste chord.
std::unique_ptr<KeyboardEvents> make_cgevent_keyboard(std::shared_ptr<KeyboardLayoutCache> layout);

}  // namespace hq
