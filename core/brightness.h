#pragma once
// Eye-region brightness control: about once per second of frames the mean
// brightness of a small crop around one eye steps the camera's picture settings
// up (below 150) or down (above 200).
#include <array>
#include <optional>
#include <span>

#include <opencv2/core.hpp>

#include "base/landmarks.h"
#include "camera/video_source.h"
#include "facemesh/face_mesh.h"
#include "settings/options.h"

namespace quorin {

constexpr std::array<int, 4> kLeftEyeRoiLandmarks{224, 193, 128, 229};
constexpr std::array<int, 4> kRightEyeRoiLandmarks{444, 449, 251, 441};
constexpr double kBrightenBelow = 150.0;
constexpr double kDarkenAbove = 200.0;

// The bounding rectangle, in pixels of a width × height frame, of the landmarks
// of `indices` that lie inside the frame (x and y in [0, 1]); nothing when none does.
std::optional<cv::Rect> eye_roi_rect(const LandmarkArray& landmarks, std::span<const int> indices,
                                     int width, int height);
// The crop of `frame` around one landmark set: a view into the frame, not a copy.
std::optional<cv::Mat> get_eye_roi(const cv::Mat& frame, const LandmarkArray& landmarks,
                                   std::span<const int> indices);
// The rectangle of the smaller of the two eye crops (the right eye's on a tie),
// or of the only one.
std::optional<cv::Rect> eyes_roi_rect(const LandmarkArray& landmarks, int width, int height);
// The smaller of the two eye crops (the right eye's on a tie), or the only one.
std::optional<cv::Mat> get_eyes_roi(const cv::Mat& frame, const LandmarkArray& landmarks);
// Mean of every sample of every channel.
double mean_brightness(const cv::Mat& crop);

// The brightness probe's own state, kept by the processing loop from frame to
// frame: the frames counted since it last measured, and the direction of its
// last step of the camera's settings (1 brighter, 0 darker).
struct BrightnessProbe {
  int frames = 0;
  std::optional<int> gain;
};

// The brightness step of one delivered frame: counts the frame and, when the count
// exceeds the frame rate `fps`, probes `frame` with a second inference of `model`
// and steps `source`. Does nothing unless option autoBrightness is on. True when
// the probe's inference, tracking no face, found none in `frame`: the frame's own
// inference by the same engine on the same frame would find none either.
bool brightness_step(BrightnessProbe& probe, double fps, const Args& args, CameraFrame& frame,
                     facemesh::FaceMesh& model, VideoSource& source);
// The count of the brightness step alone, for a frame that no probe may look
// at: the frame counts (while option autoBrightness is on), and a probe that
// falls due waits for a frame that may be looked at.
void count_brightness_frame(BrightnessProbe& probe, const Args& args);
// The same on a frame decoded whole.
inline bool brightness_step(BrightnessProbe& probe, double fps, const Args& args, const cv::Mat& frame,
                            facemesh::FaceMesh& model, VideoSource& source) {
  CameraFrame whole(frame);
  return brightness_step(probe, fps, args, whole, model, source);
}

}  // namespace quorin
