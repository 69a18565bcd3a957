#pragma once
// Between camera frames and the face landmark engine: a frame as the engine's
// image view, and the engine's landmarks as the landmark array.
#include <opencv2/core.hpp>

#include "base/landmarks.h"
#include "facemesh/face_mesh.h"

namespace quorin {

// The frame's pixels as they are stored; the engine does not reorder channels.
inline facemesh::ImageView image_view(const cv::Mat& frame) {
  return {frame.data, frame.cols, frame.rows, frame.step[0]};
}

inline LandmarkArray to_landmark_array(const facemesh::FaceLandmarks& face) {
  LandmarkArray out;
  for (int i = 0; i < kNumLandmarks; ++i) {
    out[i] = {face[i].x, face[i].y, face[i].z};
  }
  return out;
}

}  // namespace quorin
