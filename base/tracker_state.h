#pragma once
// The process's shared record: what crosses threads. The gesture engine keeps
// its own record (`GestureState`, gestures/gesture_state.h), the loop its clock
// (core/), ScreenPointer its pointer caches and the tooltip thread the feedback
// window's handle (desktop/).
//
// Every field is an atomic or a record of atomics. After start-up the
// processing thread is the only writer of the screen size and of what it
// publishes to the tray and the strip; `running` is cleared by a confirmed exit.
#include <atomic>

#include "base/dwell.h"
#include "base/pause_state.h"

namespace quorin {

struct TrackerState {
  std::atomic<bool> running{false};
  std::atomic<int> screen_width{0}, screen_height{0};
  // The requests the tray's menu and others post to the pause machine, and
  // whether pointer control is paused.
  TrayRequests tray;
  // The click-type strip's mailboxes, to and from the dwell machine.
  StripMailbox strip;
};

}  // namespace quorin
