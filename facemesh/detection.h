#pragma once
// Face detection post-processing for the short-range face detector: SSD anchors,
// box and keypoint decoding, weighted non-maximum suppression and the way back from
// the letterboxed 128x128 tensor to normalised frame coordinates.
#include <array>
#include <cstddef>
#include <vector>

namespace quorin::facemesh {

constexpr int kDetectorSize = 128;
constexpr int kNumAnchors = 896;
constexpr int kDetectorValues = 16;  // box (4) and 6 keypoints (12) per anchor
constexpr int kNumKeypoints = 6;

struct Anchor {
  float x = 0, y = 0;  // centre, tensor-normalised
};

// The 896 anchors in the order of the detector's output rows.
const std::array<Anchor, kNumAnchors>& ssd_anchors();

// A scored box with keypoints (0: the image-left eye, 1: the image-right eye,
// 2: nose tip, 3: mouth centre, 4 and 5: ear tragions). Coordinates are normalised
// to the tensor before `to_frame`, to the frame after it.
struct Detection {
  float score = 0;
  int anchor = 0;  // the detector output row it came from
  double xmin = 0, ymin = 0, xmax = 0, ymax = 0;
  std::array<double, 2 * kNumKeypoints> keypoints{};
};

// Decodes the raw detector outputs (regressors [896][16], classificators [896])
// into `out`: every anchor scoring at least `min_score`, with a non-negative box
// size, sorted by descending score. `out` keeps its capacity between calls.
void decode_detections(const float* regressors, const float* classificators,
                       float min_score, std::vector<Detection>& out);

// Weighted ("blending") non-maximum suppression with IoU > 0.3 on `sorted` (by
// descending score; it is used as scratch space). Writes at most `max_count`
// detections to `out`, in descending order of their top score.
void weighted_nms(std::vector<Detection>& sorted, std::size_t max_count,
                  std::vector<Detection>& out);

// The keep-aspect-ratio letterbox of a W x H frame into the detector's square input.
struct Letterbox {
  int width = 0, height = 0;
  double side = 0;  // max(width, height)
  static Letterbox of(int width, int height);
  double to_frame_x(double xt) const { return ((xt - 0.5) * side + width / 2.0) / width; }
  double to_frame_y(double yt) const { return ((yt - 0.5) * side + height / 2.0) / height; }
  // Maps a detection's keypoints and box corners from the tensor to the frame.
  void to_frame(Detection& d) const;
};

}  // namespace quorin::facemesh
