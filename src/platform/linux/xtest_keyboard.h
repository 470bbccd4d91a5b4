#pragma once
// Keyboard events on X11 through the XTest extension, on a connection of their own ($DISPLAY).

#include <memory>

#include "platform/platform.h"

namespace hq {

// Whether $DISPLAY can be reached and offers XTest: X11's equivalent of being trusted to post
// keystrokes into other applications. Asks the server on every call.
bool xtest_available();

std::unique_ptr<KeyboardEvents> make_xtest_keyboard();

}  // namespace hq
