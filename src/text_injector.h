#pragma once
// Text delivery into the focused application or onto the clipboard.
namespace hq {
class KeyboardEvents {
 public:
  virtual ~KeyboardEvents() = default;
};
class ClipboardAccess {
 public:
  virtual ~ClipboardAccess() = default;
};
}  // namespace hq
