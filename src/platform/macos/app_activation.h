#pragma once
// How Hushquill comes forward when the user asks for its control window. It is an agent app
// (LSUIElement: no Dock icon, no Command-Tab entry), so raising a window does not make it the
// active app: the window would open behind the app in front, with no way to bring it up. The app
// itself has to be activated. Free of Apple headers so that tests run it everywhere.

namespace hq {

enum class ActivationCall {
  // -[NSApplication activateIgnoringOtherApps:YES], deprecated from macOS 14.
  IgnoringOtherApps,
  // -[NSApplication activate] (macOS 14): cooperative activation, granted because the request
  // follows the user's own click or shortcut.
  Cooperative,
};

ActivationCall activation_call(int macos_major);

}  // namespace hq
