#pragma once
// MediaPipe's three attention-crop operators (version 2), as the landmark model
// with attention uses them. Matrices are 4x4, row-major.
#include <cstddef>
#include <span>

namespace quorin::facemesh {

struct LandmarksToMatrixParams {
  int left_idx = 0, right_idx = 0;  // rotation reference points
  float target_rotation = 0;        // radians
  int out_w = 16, out_h = 16;
  float scale_x = 1, scale_y = 1;
  std::span<const int> subset;      // indices of the points bounding the crop (non-empty)
};

// Landmarks2TransformMatrix: points [n, dims] (dims >= 2; only x and y are read)
// → the matrix mapping the output grid to the input's coordinates.
void landmarks_to_transform_matrix(const float* points, int n, int dims,
                                   const LandmarksToMatrixParams& p, float* matrix);

// TransformTensorBilinear: samples data [h, w, c] at M·(o + ½) − ½ for every
// output pixel o of an [oh, ow, c] grid; samples outside the input are zero.
void transform_tensor_bilinear(const float* data, int h, int w, int c, const float* matrix,
                               int oh, int ow, float* out);

// TransformLandmarks: (x, y) → the matrix's affine map, for n points.
void transform_landmarks(const float* points, int n, const float* matrix, float* out);

}  // namespace quorin::facemesh
