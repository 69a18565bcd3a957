// Feedback windows keep clear of the question boxes and the set-up window:
// moved above or below the nearest, never off the screen, and left alone when
// nothing is covered.
#include <gtest/gtest.h>

#include <vector>

#include "desktop/keep_clear.h"

namespace quorin {
namespace {

TEST(KeepClear, MovesTheWindowToTheNearestFreePlace) {
  const ScreenRect box{760, 480, 400, 120};  // an exit question at the centre of 1920 x 1080
  const struct {
    const char* what;
    ScreenRect window;
    std::vector<ScreenRect> areas;
    ScreenRect expected;
  } cases[] = {
      {"nothing to keep clear of", {810, 523, 300, 34}, {}, {810, 523, 300, 34}},
      {"clear already", {810, 74, 300, 34}, {box}, {810, 74, 300, 34}},
      {"nearer the top: above", {810, 490, 300, 34}, {box}, {810, 480 - 8 - 34, 300, 34}},
      {"nearer the bottom: below", {810, 560, 300, 34}, {box}, {810, 608, 300, 34}},
      {"a square on the box", {900, 590, 20, 20}, {box}, {900, 608, 20, 20}},
      {"no room above: below", {10, 20, 100, 34}, {{0, 0, 400, 100}}, {10, 108, 100, 34}},
      {"no room below: above", {10, 1040, 100, 34}, {{0, 1000, 400, 80}}, {10, 958, 100, 34}},
      // Two boxes one above the other: the place between them is too small.
      {"between two boxes", {810, 540, 300, 34}, {box, {760, 620, 400, 120}}, {810, 438, 300, 34}},
      {"covering a full-height box: beside it",
       {350, 500, 100, 34},
       {{300, 0, 400, 1080}},
       {300 - 8 - 100, 500, 100, 34}},
      {"nowhere free: stays", {0, 0, 100, 34}, {{0, 0, 1920, 1080}}, {0, 0, 100, 34}},
      // The set-up window (2/3 by 4/5 of the screen, centred) and the camera's
      // note at the centre: above the window, over nothing else.
      {"a note on the set-up window", {810, 523, 300, 34}, {{320, 108, 1280, 864}}, {810, 108 - 8 - 34, 300, 34}},
      // ... with the click-type strip at the top: below the window.
      {"a note on the set-up window below the strip",
       {810, 523, 300, 34},
       {{825, 0, 432, 78}, {320, 108, 1280, 864}},
       {810, 108 + 864 + 8, 300, 34}},
  };
  for (const auto& c : cases) {
    const ScreenRect got = clear_of(c.window, c.areas, 1920, 1080);
    EXPECT_EQ(got, c.expected) << c.what << ": got " << got.x << "," << got.y;
    if (!(got == c.window)) {
      for (const ScreenRect& a : c.areas) EXPECT_FALSE(overlaps(got, a)) << c.what;
    }
  }
}

TEST(KeepClear, EachOwnerReplacesOnlyItsOwnAreas) {
  KeepClearAreas areas;
  const ScreenRect question{760, 480, 400, 120}, setup{320, 108, 1280, 864}, strip{825, 0, 432, 78};
  EXPECT_EQ(areas.set(ClearOwner::SetupWindow, {setup}), std::vector<ScreenRect>{setup});
  EXPECT_EQ(areas.set(ClearOwner::ClickStrip, {strip}), (std::vector<ScreenRect>{setup, strip}));
  EXPECT_EQ(areas.set(ClearOwner::Questions, {question}), (std::vector<ScreenRect>{question, setup, strip}));
  EXPECT_EQ(areas.set(ClearOwner::SetupWindow, {}), (std::vector<ScreenRect>{question, strip}));  // the set-up closed
  EXPECT_EQ(areas.set(ClearOwner::Questions, {}), std::vector<ScreenRect>{strip});
}

}  // namespace
}  // namespace quorin
