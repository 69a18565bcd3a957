#pragma once
// After each delivered frame, with a face or without: the pause requests of
// other threads, and the note that says the face is out of view or the picture
// too dark for it to be found.
#include "base/interfaces.h"
#include "gestures/gesture_state.h"
#include "camera/camera_frame.h"
#include "gestures/machine.h"
#include "settings/options.h"

namespace quorin {

// The mean brightness (0 to 255, the mean of the three channels) of a grid of
// 16 x 12 pixels spread over the frame; NaN for an empty frame. Cheap: it is
// asked only once the frames have shown no face for a while.
double frame_brightness(CameraFrame& frame);

// The status of one delivered frame: the requests of other threads (taken
// once), the release of a button held without a face (release_without_face),
// the rule of the face out of view, and the note shown at most once.
// `seconds_without_face` is the loop's one clock of the time without a face
// (FaceSearch), `looked` whether the model was given the frame at all (only
// then is its brightness measured), `timing` the frame's on the loop's clock.
// Changes of the pause machine go to `trace`.
void frame_status_step(GestureState& s, const FrameTiming& timing, const Args& args, CameraFrame& frame,
                       double seconds_without_face, bool looked, PointerAccess& pointer, Feedback& feedback,
                       GestureTrace* trace = nullptr);

}  // namespace quorin
