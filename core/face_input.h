#pragma once
// Between camera frames and the face landmark engine: a frame as the engine's
// image view, and the engine's landmarks as the landmark array.
#include <opencv2/core.hpp>

#include "base/landmarks.h"
#include "camera/camera_frame.h"
#include "facemesh/face_mesh.h"
#include "settings/options.h"

namespace quorin {

// The frame's pixels as they are stored; the engine does not reorder channels.
inline facemesh::ImageView image_view(const cv::Mat& frame) {
  return {frame.data, frame.cols, frame.rows, frame.step[0]};
}

// A camera frame's pixels as they are stored, mirrored or not.
inline facemesh::ImageView image_view(const CameraFrame& frame) {
  const CameraFrame::Pixels px = frame.pixels();
  return {px.data, px.width, px.height, px.stride, px.mirrored};
}

// The frame for the engine's next inference: the pixels that inference reads
// (the tracked face's crop, or the whole frame) are decoded first. With
// `blue_first` the engine reads a frame stored blue first in its true colours.
inline facemesh::ImageView engine_view(CameraFrame& frame, const facemesh::FaceMesh& model,
                                       bool blue_first = false) {
  if (const auto b = model.next_read_bounds(frame.width(), frame.height())) {
    frame.require(cv::Rect(b->left, b->top, b->right - b->left, b->bottom - b->top));
  } else {
    frame.require_all();
  }
  facemesh::ImageView view = image_view(frame);
  view.blue_first = blue_first;
  return view;
}

// Whether the engine reads the frames in their true colours. The classic
// gestures read the frame as it is stored (blue first unless `webcamToRGB`);
// the adaptive recogniser's thresholds were measured on true colours, in which
// the landmarks follow a closed eye far better (a wink behind glasses read as
// open in two thirds of its frames with the channels swapped, closed in all of
// them in true colours).
inline bool engine_reads_true_colours(const Args& args) {
  return args.gestureMode == "adaptive" && !args.webcamToRGB;
}

inline LandmarkArray to_landmark_array(const facemesh::FaceLandmarks& face) {
  LandmarkArray out;
  for (int i = 0; i < kNumLandmarks; ++i) {
    out[i] = {face[i].x, face[i].y, face[i].z};
  }
  return out;
}

}  // namespace quorin
