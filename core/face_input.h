#pragma once
// Between camera frames and the face landmark engine: a frame as the engine's
// image view, and the engine's landmarks as the landmark array.
#include <opencv2/core.hpp>

#include "base/landmarks.h"
#include "camera/camera_frame.h"
#include "facemesh/face_mesh.h"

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
// (the tracked face's crop, or the whole frame) are decoded first.
inline facemesh::ImageView engine_view(CameraFrame& frame, const facemesh::FaceMesh& model) {
  if (const auto b = model.next_read_bounds(frame.width(), frame.height())) {
    frame.require(cv::Rect(b->left, b->top, b->right - b->left, b->bottom - b->top));
  } else {
    frame.require_all();
  }
  return image_view(frame);
}

inline LandmarkArray to_landmark_array(const facemesh::FaceLandmarks& face) {
  LandmarkArray out;
  for (int i = 0; i < kNumLandmarks; ++i) {
    out[i] = {face[i].x, face[i].y, face[i].z};
  }
  return out;
}

}  // namespace quorin
