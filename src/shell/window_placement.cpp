#include "shell/window_placement.h"

#include <algorithm>
#include <cstdlib>

namespace hq {
namespace {

// Space left between the control window and the pill, so the pill stays clear to grab.
constexpr int kGapToPill = 8;

int overlap_area(const Rect& a, const Rect& b) {
  const int width = std::min(a.right(), b.right()) - std::max(a.x, b.x);
  const int height = std::min(a.bottom(), b.bottom()) - std::max(a.y, b.y);
  return width > 0 && height > 0 ? width * height : 0;
}

// `value` moved into [low, high]; `low` wins when the range is empty.
int clamp_low_first(int value, int low, int high) {
  return std::max(low, std::min(value, high));
}

// `window` moved the shortest way into `area`; a window larger than the area keeps its top or
// left edge on the area's.
Rect move_into(Rect window, const Rect& area) {
  window.x = clamp_low_first(window.x, area.x, area.right() - window.width);
  window.y = clamp_low_first(window.y, area.y, area.bottom() - window.height);
  return window;
}

Rect centred(Size size, const Rect& area) {
  // Integer halves of the difference: QRect's own centre is off by one for even sizes.
  return {area.x + (area.width - size.width) / 2, area.y + (area.height - size.height) / 2,
          size.width, size.height};
}

Size cut_to(Size size, const Rect& room) {
  return {std::min(size.width, room.width), std::min(size.height, room.height)};
}

}  // namespace

Rect keep_on_screen(const Rect& window, const std::vector<Rect>& areas) {
  if (areas.empty()) return window;
  const Rect* best = &areas.front();
  int best_overlap = 0;
  for (const Rect& area : areas) {
    if (area.contains(window)) return window;
    if (const int overlap = overlap_area(area, window); overlap > best_overlap) {
      best = &area;
      best_overlap = overlap;
    }
  }
  return move_into(window, *best);
}

Rect place_control_window(Size wanted, Size minimum, const Rect& area,
                          const std::optional<Rect>& pill) {
  const Rect middle = centred(cut_to(wanted, area), area);
  if (!pill || !pill->intersects(area)) return middle;
  const Rect keep_clear{pill->x - kGapToPill, pill->y - kGapToPill, pill->width + 2 * kGapToPill,
                        pill->height + 2 * kGapToPill};
  if (!keep_clear.intersects(middle)) return middle;

  // The four strips of the area beside, above and below the pill.
  const Rect rooms[] = {
      {area.x, area.y, keep_clear.x - area.x, area.height},
      {keep_clear.right(), area.y, area.right() - keep_clear.right(), area.height},
      {area.x, area.y, area.width, keep_clear.y - area.y},
      {area.x, keep_clear.bottom(), area.width, area.bottom() - keep_clear.bottom()},
  };
  // Width lost hurts the page more than height lost (it scrolls), and both more than being off
  // the centre.
  std::optional<Rect> best;
  auto better = [&](const Rect& candidate) {
    if (!best) return true;
    if (candidate.width != best->width) return candidate.width > best->width;
    if (candidate.height != best->height) return candidate.height > best->height;
    auto distance = [&](const Rect& r) {
      return std::abs(r.x - middle.x) + std::abs(r.y - middle.y);
    };
    return distance(candidate) < distance(*best);
  };
  for (const Rect& room : rooms) {
    if (room.width < minimum.width || room.height < minimum.height) continue;
    const Size size = cut_to(wanted, room);
    const Rect candidate = move_into(centred(size, area), room);
    if (better(candidate)) best = candidate;
  }
  return best.value_or(middle);
}

}  // namespace hq
