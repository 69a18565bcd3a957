/*
 * Builds one set of 478 crop landmarks from the model's separate outputs, then maps it onto the
 * frame. merge_landmarks fills the caller's array and project_landmarks reads it, so they run in
 * that order. Within the merge the mesh goes first, because the later point sets either keep its
 * depth or average it.
 */
#include "facemesh/merge.h"

#include <cmath>
#include <cstddef>

#include "facemesh/refinement_tables.h"

namespace quorin::facemesh {

namespace {

template <std::size_t N>
void put_xy(const float* points, const std::array<std::uint16_t, N>& index,
            CropLandmarks& merged) {
  for (std::size_t i = 0; i < N; ++i) {
    merged[index[i]][0] = points[2 * i];
    merged[index[i]][1] = points[2 * i + 1];
  }
}

// The mean is taken before the iris is written, from depths already in merged, so the mesh must be
// in place.
template <std::size_t N, std::size_t M>
void put_iris(const float* points, const std::array<std::uint16_t, N>& index,
              const std::array<std::uint16_t, M>& depth_from, CropLandmarks& merged) {
  double sum = 0;
  for (std::uint16_t k : depth_from) sum += merged[k][2];
  const float z = static_cast<float>(sum / M);
  put_xy(points, index, merged);
  for (std::uint16_t k : index) merged[k][2] = z;
}

}  // namespace

void merge_landmarks(const LandmarkOutputs& o, CropLandmarks& merged) {
  for (int i = 0; i < kMeshPoints; ++i)
    for (int c = 0; c < 3; ++c) merged[i][c] = o.mesh[3 * i + c];
  for (std::size_t i = kMeshPoints; i < merged.size(); ++i) merged[i] = {0, 0, 0};
  put_xy(o.lips, tables::kLipsIndex, merged);
  put_xy(o.left_eye, tables::kLeftEyeIndex, merged);
  put_xy(o.right_eye, tables::kRightEyeIndex, merged);
  put_iris(o.left_iris, tables::kLeftIrisIndex, tables::kLeftIrisDepthFrom, merged);
  put_iris(o.right_iris, tables::kRightIrisIndex, tables::kRightIrisDepthFrom, merged);
}

void project_landmarks(const CropLandmarks& merged, const NormRect& roi, FaceLandmarks& out) {
  const double c = std::cos(roi.rotation), s = std::sin(roi.rotation);
  constexpr double n = kLandmarkInputSize;
  for (std::size_t i = 0; i < merged.size(); ++i) {
    // Offsets are taken from the crop's centre, which the rotation turns about: pixel 96 gives 0
    // and 192 gives 0.5. Rotating before scaling is exact when the region is square in pixels.
    const double dx = merged[i][0] / n - 0.5, dy = merged[i][1] / n - 0.5;
    out[i].x = static_cast<float>(roi.xc + (c * dx - s * dy) * roi.w);
    out[i].y = static_cast<float>(roi.yc + (s * dx + c * dy) * roi.h);
    out[i].z = static_cast<float>(merged[i][2] / n * roi.w);
  }
}

}  // namespace quorin::facemesh
