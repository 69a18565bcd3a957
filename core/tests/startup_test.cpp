// Start-up steps 3 to 9 as quorin-replay --dry-run runs them: a virtual 1920 x
// 1080 screen, no display, no feedback windows.
#include "core/startup.h"

#include <sstream>

#include <gtest/gtest.h>

#include "desktop/screen.h"
#include "settings/options.h"

namespace quorin {
namespace {

TEST(Startup, VirtualScreenRunsTheDesktopStepsWithoutADisplay) {
  TrackerState state;
  std::ostringstream out;
  const DesktopChoice choice{.virtual_screen = true, .feedback_windows = false};
  std::unique_ptr<Desktop> desktop = create_desktop(state, out, choice);
  ASSERT_TRUE(desktop && desktop->mouse);
  start_desktop(*desktop, state, out, choice);

  EXPECT_EQ(desktop->mouse->graphics_system, "x11");
  EXPECT_EQ(state.screen_width.load(), 1920);
  EXPECT_EQ(state.screen_height.load(), 1080);
  EXPECT_EQ(desktop->mouse->number_monitors, 1);
  EXPECT_EQ(desktop->mouse->caches.cached_mouse_position, std::make_pair(960.0, 540.0));
  EXPECT_EQ(desktop->mouse->caches.last_known_x, 960.0);
  EXPECT_EQ(desktop->mouse->caches.last_known_y, 540.0);
  EXPECT_FALSE(desktop->tooltips);
  // The pointer was put in the middle: reading it back finds it there.
  EXPECT_EQ(desktop->mouse->get_mouse_position(), std::make_pair(960.0, 540.0));
  EXPECT_EQ(out.str(), "");
}

}  // namespace
}  // namespace quorin
