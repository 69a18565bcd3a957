#pragma once
// Start-up shared by quorin and quorin-replay, so that the replay runs the
// program's own steps: the desktop's steps 3 to 9 in their fixed order, on the
// session's display or on a virtual screen. (Step 1, the options, is
// convert_options of settings/settings.h for both.)
#include <iosfwd>
#include <memory>

#include "base/tracker_state.h"
#include "desktop/startup.h"

namespace quorin {

struct DesktopChoice {
  // One 1920 x 1080 monitor and a pointer that only records (Desktop::virtual_screen).
  bool virtual_screen = false;
  // Step 7 starts the tooltip thread, which shows the feedback windows; without
  // it the caller takes the feedback requests itself.
  bool feedback_windows = true;
};

// Step 3: the pointer-injection controller `mouse`.
std::unique_ptr<Desktop> create_desktop(TrackerState& state, std::ostream& out, const DesktopChoice& choice);

// Steps 4 to 9: display-system detection, screen measurement, the pointer caches,
// the tooltip thread (when chosen), the toolkit's screen size, and the pointer in
// the middle of the screen.
void start_desktop(Desktop& desktop, TrackerState& state, std::ostream& out, const DesktopChoice& choice);

}  // namespace quorin
