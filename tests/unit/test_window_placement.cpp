// Window placement: the control window cut to the screen, centred and clear of the pill; the pill
// kept on the screens as they come and go.
#include <gtest/gtest.h>

#include <ostream>

#include "shell/window_placement.h"

namespace hq {

std::ostream& operator<<(std::ostream& out, const Rect& r) {
  return out << r.x << "," << r.y << " " << r.width << "x" << r.height;
}

namespace {

constexpr Size kControl{480, 640};
constexpr Size kMinimum{360, 360};
constexpr Rect kPillHome{600, 24, 200, 48};

struct ControlCase {
  const char* name;
  Rect area;
  std::optional<Rect> pill;
  Rect expected;
};

TEST(WindowPlacement, ControlWindow) {
  const ControlCase cases[] = {
      // 1920x1080 at scale factor 2: 960x540 logical. Centred it would cover the pill; left of
      // the pill the whole height is free.
      {"1920x1080 at 2x", {0, 0, 960, 540}, kPillHome, {112, 0, 480, 540}},
      {"1920x1080 at 2x, pill hidden", {0, 0, 960, 540}, std::nullopt, {240, 0, 480, 540}},
      // Centred, the window starts just below the pill's gap: nothing to move.
      {"1280x800", {0, 0, 1280, 800}, kPillHome, {400, 80, 480, 640}},
      {"1920x1080", {0, 0, 1920, 1080}, kPillHome, {720, 220, 480, 640}},
      {"800x600", {0, 0, 800, 600}, kPillHome, {112, 0, 480, 600}},
      // The pill at the left: the window goes right of it.
      {"pill at the left", {0, 0, 800, 600}, Rect{0, 276, 200, 48}, {208, 0, 480, 600}},
      // A pill in the middle of a small screen: below it is the larger room.
      {"pill in the middle", {0, 0, 1024, 600}, Rect{412, 40, 200, 48}, {272, 96, 480, 504}},
      // No strip around the pill holds the smallest usable window: centred over it.
      {"800x600 at 2x, no room for both",
       {0, 0, 400, 300},
       Rect{200, 24, 200, 48},
       {0, 0, 400, 300}},
      // A panel at the top, and a second screen to the right of the first.
      {"below a panel", {0, 32, 1280, 768}, Rect{600, 40, 200, 48}, {400, 96, 480, 640}},
      {"second screen",
       {1920, 0, 1280, 1024},
       Rect{1920 + 600, 24, 200, 48},
       {2320, 192, 480, 640}},
      {"pill on the other screen", {1920, 0, 960, 540}, kPillHome, {2160, 0, 480, 540}},
  };
  for (const ControlCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(place_control_window(kControl, kMinimum, c.area, c.pill), c.expected);
  }
}

// Over many screens and pill places: the window stays on the area, keeps the wanted size where
// it fits, and leaves the pill uncovered whenever a strip beside it is large enough.
TEST(WindowPlacement, ControlWindowSweep) {
  const Size screens[] = {{1920, 1080}, {960, 540},  {1280, 800}, {640, 400},  {800, 600},
                          {1366, 768},  {1024, 768}, {400, 300},  {2560, 1440}};
  for (const Size screen : screens) {
    const Rect area{0, 0, screen.width, screen.height};
    for (int px = 0; px + 200 <= screen.width; px += 37) {
      for (int py = 0; py + 48 <= screen.height; py += 29) {
        const Rect pill{px, py, 200, 48};
        const Rect placed = place_control_window(kControl, kMinimum, area, pill);
        SCOPED_TRACE(testing::Message() << screen.width << "x" << screen.height << " pill " << pill
                                        << " -> " << placed);
        ASSERT_TRUE(area.contains(placed));
        ASSERT_LE(placed.width, kControl.width);
        ASSERT_LE(placed.height, kControl.height);
        const bool room_beside =
            pill.x - 8 >= kMinimum.width || screen.width - pill.right() - 8 >= kMinimum.width ||
            pill.y - 8 >= kMinimum.height || screen.height - pill.bottom() - 8 >= kMinimum.height;
        if (room_beside) {
          ASSERT_FALSE(placed.intersects(pill));
        }
        // Where a strip beside the pill holds the whole window, the window keeps its size.
        const bool beside =
            pill.x - 8 >= kControl.width || screen.width - pill.right() - 8 >= kControl.width;
        const bool above_or_below =
            pill.y - 8 >= kControl.height || screen.height - pill.bottom() - 8 >= kControl.height;
        const bool strip_holds_all = (beside && screen.height >= kControl.height) ||
                                     (above_or_below && screen.width >= kControl.width);
        if (strip_holds_all) {
          ASSERT_EQ(placed.width, kControl.width);
          ASSERT_EQ(placed.height, kControl.height);
        }
      }
    }
  }
}

struct PillCase {
  const char* name;
  Rect pill;
  std::vector<Rect> areas;
  Rect expected;
};

TEST(WindowPlacement, PillStaysOnScreen) {
  const Rect left{0, 0, 1920, 1080};
  const Rect right{1920, 0, 1280, 1024};
  const PillCase cases[] = {
      {"on the screen: kept", kPillHome, {left}, kPillHome},
      {"on the second screen: kept", {2900, 900, 200, 48}, {left, right}, {2900, 900, 200, 48}},
      {"resolution lowered: pulled in",
       {1500, 900, 200, 48},
       {{0, 0, 800, 600}},
       {600, 552, 200, 48}},
      {"at 2x the home place is off the right edge",
       kPillHome,
       {{0, 0, 640, 400}},
       {440, 24, 200, 48}},
      {"second screen removed: onto the first", {2900, 900, 200, 48}, {left}, {1720, 900, 200, 48}},
      {"across two screens: onto the one with more of it",
       {1850, 100, 200, 48},
       {left, right},
       {1920, 100, 200, 48}},
      {"under a top panel", {600, 10, 200, 48}, {{0, 32, 1280, 768}}, {600, 32, 200, 48}},
      {"screen smaller than the pill", {50, 50, 200, 48}, {{0, 0, 150, 40}}, {0, 0, 200, 48}},
      {"no screens known: left alone", kPillHome, {}, kPillHome},
  };
  for (const PillCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(keep_on_screen(c.pill, c.areas), c.expected);
  }
}

}  // namespace
}  // namespace hq
