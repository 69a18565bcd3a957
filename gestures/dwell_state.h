#pragma once
// The dwell machine's record (gestures/dwell.h): what lives from one frame to
// the next in the gesture engine's record.

namespace quorin {

// What the next completed dwell does.
enum class ClickType { Left, Right, Double, Drag };

// The dwell machine's states:
//   Rest      the pointer has not left the radius round where it rested (at the
//             start, after a click, after a block): nothing is timed;
//   Moving    the pointer left that radius; every frame it moves on re-centres it;
//   Dwelling  the pointer stays within the radius; the frames are counted;
//   Blocked   scroll mode, a held gesture or a pause: nothing is timed.
enum class DwellPhase { Rest, Moving, Dwelling, Blocked };

// What moved it: the pointer left the radius (Moved), a frame found it within
// the radius after moving (Still), the dwell time was reached (Timeout), a block
// began (Block) or ended (Unblock).
enum class DwellEvent { Moved, Still, Timeout, Block, Unblock };

struct DwellState {
  DwellPhase phase = DwellPhase::Rest;
  bool anchored = false;             // false until the first frame: the anchor is unset
  double anchorX = 0.0, anchorY = 0.0;  // the centre of the radius
  int frames = 0;                    // frames within the radius so far (Dwelling)
  int framesNeeded = 0;              // the dwell time in frames, fixed when the dwell began
  ClickType next = ClickType::Left;
  bool dragHeld = false;  // a dwell drag holds the left button
  double x = 0.0, y = 0.0;  // the pointer at the machine's last frame
};

}  // namespace quorin
