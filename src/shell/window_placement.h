#pragma once
// Where the two windows go on the screens there are: plain arithmetic on rectangles in logical
// pixels, kept apart from Qt so that it can be checked case by case.

#include <optional>
#include <vector>

namespace hq {

struct Rect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;

  int right() const { return x + width; }  // one past the last column
  int bottom() const { return y + height; }
  bool contains(const Rect& other) const {
    return other.x >= x && other.y >= y && other.right() <= right() && other.bottom() <= bottom();
  }
  bool intersects(const Rect& other) const {
    return other.x < right() && x < other.right() && other.y < bottom() && y < other.bottom();
  }
  friend bool operator==(const Rect&, const Rect&) = default;
};

struct Size {
  int width = 0;
  int height = 0;
};

// The pill's place on the screens' available areas (the primary screen's first): kept when it
// lies wholly within one of them, otherwise moved the shortest way onto the area that holds the
// most of it, or onto the primary screen when none holds any of it.
Rect keep_on_screen(const Rect& window, const std::vector<Rect>& areas);

// The control window on one screen's available area: its wanted size where that fits, cut to the
// area where it does not, centred. When the pill is on that area and the centred window would
// cover it, the window goes beside, above or below the pill instead, as large and as near the
// centre as the room there allows, as long as that room holds `minimum`; with no such room it
// stays centred.
Rect place_control_window(Size wanted, Size minimum, const Rect& area,
                          const std::optional<Rect>& pill);

}  // namespace hq
