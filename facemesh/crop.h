#pragma once
// Turns a rotated region of an 8-bit RGB frame into a float model input: output
// pixel (u, v) of the n x n tensor samples the frame at the region's point
// ((u+0.5)/n - 0.5, (v+0.5)/n - 0.5) times its size, rotated about its centre,
// minus half a pixel (pixel centres sit at integer coordinates). Sampling is
// bilinear in floating point, never rounded to 8 bits; reads beyond the frame
// repeat its edge pixels.
#include "facemesh/face_mesh.h"

namespace quorin::facemesh {

// A region in pixel coordinates: centre, size and rotation (radians, clockwise on
// screen).
struct PixelRegion {
  double cx = 0, cy = 0, width = 0, height = 0, rotation = 0;
};

struct CropOptions {
  int size = 0;          // n
  float scale = 1;       // output = pixel * scale + bias
  float bias = 0;
  // When set, an output whose sample point lies outside the frame rectangle is
  // `bias` (a zero pixel) instead of a repeated edge pixel (the detector letterbox).
  bool zero_outside = false;
};

// Writes size*size*3 floats (row-major, channels in the frame's order) to `out`.
// Returns false, leaving `out` unspecified, for an empty frame or a region that is
// not finite or absurdly large.
bool sample_region(const ImageView& frame, const PixelRegion& region,
                   const CropOptions& options, float* out);

// Where output pixel (u, v) samples the frame, in pixel-index coordinates.
void region_sample_point(const PixelRegion& region, int size, double u, double v,
                         double& x, double& y);

// The pixels that sample_region reads for `region` at output size `size` on a
// width x height frame, clipped to the frame (a pixel or two wider than the
// samples reach). False for a region that sample_region rejects.
bool region_read_bounds(const PixelRegion& region, int size, int width, int height,
                        PixelBounds& bounds);

}  // namespace quorin::facemesh
