#pragma once
// The landmark array of one processed frame: 478 rows of (x, y, z) in the face
// mesh's order with iris refinement; x and y normalised to the frame's width and
// height (y grows downward), z a relative depth on the scale of x.
#include <array>

namespace quorin {

constexpr int kNumLandmarks = 478;
using LandmarkArray = std::array<std::array<double, 3>, kNumLandmarks>;

}  // namespace quorin
