#pragma once
// The processing thread's side of the settings window: a new options record
// taken at the top of a frame, with what a change needs to take effect there,
// and the live measures and picture published at the end of a frame.
#include <functional>

#include "base/interfaces.h"
#include "base/landmarks.h"
#include "base/live_options.h"
#include "base/live_view.h"
#include "gestures/gesture_state.h"
#include "camera/camera_frame.h"
#include "camera/video_source.h"
#include "settings/options.h"

namespace quorin {

// Makes the change from `old` to `next` take effect before the next frame is
// read, without a new warm-up or a new neutral pose:
//  - a gesture option (gestureMode, which eye clicks, the pucker, dwellClick):
//    a held button is let go and gestures start from rest (the recogniser of
//    a new gestureMode is made at the next processed frame);
//  - the pointer speed in mouseDetectionMode 1: the neutral pose is scaled
//    with it, so the head's offset keeps its meaning; a new mouseDetectionMode
//    takes a new neutral pose;
//  - a camera option (webcamid, webcamx, webcamy, fps): `new_stream` (the
//    loop's own) lets go of a held button, starts tracking, the loop's clock,
//    warm-up and brightness probe afresh and opens the camera with the new
//    settings; nothing else of the change is applied here. Without one, the
//    camera options wait and the rest of the change is applied;
//  - webcamToRGB: `source` hands out the next frames in the new order; the
//    preview turned off (view no longer 2): its window closes.
// The thresholds, autoBrightness and view are read at every frame.
void apply_new_options(GestureState& s, const Args& old, const Args& next, PointerAccess& pointer,
                       Feedback& feedback, VideoSource* source, const std::function<void(const Args&)>& new_stream);

// At the top of a frame: the record for this frame. When the mailbox holds a
// newer one than `in_use`'s, the change is applied and it is in use from now.
const Args& take_live_options(OptionsInUse& in_use, GestureState& s, PointerAccess& pointer, Feedback& feedback,
                              VideoSource& source, const std::function<void(const Args&)>& new_stream);

// At the top of a frame, after the options: a neutral pose posted to `request`
// becomes the head mapping's neutral pose (scaled by the speeds in force). In
// mouseDetectionMode 2, or for a pose that is not finite, the frame's own pose
// is taken instead, as a re-centre does.
void take_neutral_pose(NeutralPoseRequest& request, GestureState& s, const Args& args);

// At the end of a frame, while the window wants it: the head's offset, the
// measures against their thresholds and, when the picture is wanted (every
// third frame), a small copy of the frame with the face's box.
void publish_live_view(LiveView& view, const GestureState& s, const Args& args, CameraFrame& frame,
                       const LandmarkArray* landmarks, long long frame_index, bool face);

}  // namespace quorin
