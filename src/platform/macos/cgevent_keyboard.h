#pragma once
// Keyboard events on macOS through Core Graphics, posted at the HID event tap. Posting into
// other applications needs the Accessibility trust.

#include <memory>

#include "text_injector.h"

namespace hq {

std::unique_ptr<KeyboardEvents> make_cgevent_keyboard();

}  // namespace hq
