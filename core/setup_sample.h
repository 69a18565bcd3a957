#pragma once
// The set-up's sample of one frame, from the frame's landmarks and picture:
// the head's raw values at speed 1, the adaptive mode's eye and mouth
// measures, the face's box and the light. Runs on the processing thread.
#include <opencv2/core.hpp>

#include "base/landmarks.h"
#include "ui/setup_feed.h"

namespace quorin {

// A frame with a face: `picture` is the frame (B, G, R, as the engine saw it,
// mirrored), `landmarks` its face.
ui::SetupSample setup_sample(const LandmarkArray& landmarks, const cv::Mat& picture, double time);
// A frame without a face: only the light.
ui::SetupSample setup_sample_without_face(const cv::Mat& picture, double time);
// The picture handed to the window: at most ui::kSetupPictureWidth wide.
cv::Mat setup_picture(const cv::Mat& picture);

}  // namespace quorin
