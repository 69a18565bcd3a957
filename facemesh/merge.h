#pragma once
// From the landmark model's six outputs to 478 landmarks: the refined lips, eyes
// and irises replace or extend the mesh, then everything is projected from the
// 192x192 crop back onto the frame.
#include <array>

#include "facemesh/face_mesh.h"
#include "facemesh/roi.h"

namespace quorin::facemesh {

constexpr int kLandmarkInputSize = 192;
constexpr int kMeshPoints = 468;

// The landmark model's outputs, in crop pixels (0..192).
struct LandmarkOutputs {
  const float* mesh = nullptr;        // 468 x (x, y, z)
  const float* lips = nullptr;        // 80 x (x, y)
  const float* left_eye = nullptr;    // 71 x (x, y), around mesh 33/133
  const float* right_eye = nullptr;   // 71 x (x, y), around mesh 263/362
  const float* left_iris = nullptr;   // 5 x (x, y) -> 468..472
  const float* right_iris = nullptr;  // 5 x (x, y) -> 473..477
};

using CropLandmarks = std::array<std::array<float, 3>, 478>;

// Mesh first (x, y, z), then lips and eyes (x, y; z stays the mesh's), then each
// iris (x, y; z := mean mesh z over its eye's 16 contour points).
void merge_landmarks(const LandmarkOutputs& outputs, CropLandmarks& merged);

// Crop pixels -> frame-normalised coordinates through the region the crop came
// from; z is scaled like x.
void project_landmarks(const CropLandmarks& merged, const NormRect& roi, FaceLandmarks& out);

}  // namespace quorin::facemesh
