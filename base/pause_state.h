#pragma once
// What crosses threads about the pause: the requests other threads post to the
// pause machine (gestures/pause.h) and what it publishes for them.
#include <atomic>

namespace quorin {

// Requests that other threads post to the processing thread, as bits of
// TrayRequests::requests.
inline constexpr unsigned kRequestPause = 1u;
inline constexpr unsigned kRequestResume = 2u;
inline constexpr unsigned kRequestRecentre = 4u;

// What crosses threads about the pause: the requests the tray icon's menu, the
// session watch and the set-up window post, and whether pointer control is
// paused, for them to read.
struct TrayRequests {
  // Posted by other threads, taken by the processing thread once a frame.
  std::atomic<unsigned> requests{0};
  // Written by the processing thread.
  std::atomic<bool> paused_view{false};
};

}  // namespace quorin
