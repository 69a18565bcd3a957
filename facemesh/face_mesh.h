#pragma once
// Face landmarks: MediaPipe's Face Mesh graph (detection, ROI, tracking, landmark
// model with attention, refinement into 478 points) on MediaPipe's own models.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "facemesh/runtime/model_error.h"

namespace quorin::facemesh {

struct FaceMeshOptions {
  bool static_image_mode = false;
  int max_num_faces = 1;
  bool refine_landmarks = true;
  float min_detection_confidence = 0.2f;
  float min_tracking_confidence = 0.2f;
  // Folder holding face_detection_short_range.tflite and
  // face_landmark_with_attention.tflite; empty means the program's data folder.
  std::string model_dir;
};

struct Landmark {
  float x = 0, y = 0, z = 0;  // x, y normalised to the frame; z on the scale of x
};
using FaceLandmarks = std::array<Landmark, 478>;

// An 8-bit, three-channel frame. The engine takes the channels as R, G, B in the
// order they are stored; it never reorders them. A mirrored view shows its rows
// right to left: pixel (x, y) is stored at column width - 1 - x, so a frame that
// is mirrored in memory is read as it was before, without a copy.
struct ImageView {
  const std::uint8_t* data = nullptr;
  int width = 0;
  int height = 0;
  std::size_t stride = 0;  // bytes per row
  bool mirrored = false;
  // The pixels are stored blue first: the engine reads them in the models' own
  // order, red first.
  bool blue_first = false;
};

// A rectangle of pixels: columns [left, right), rows [top, bottom).
struct PixelBounds {
  int left = 0, top = 0, right = 0, bottom = 0;
  bool operator==(const PixelBounds&) const = default;
};

class FaceMesh {
 public:
  // Opens the models; throws ModelError naming the file and the problem when a
  // model is missing or corrupt.
  static std::unique_ptr<FaceMesh> open(const FaceMeshOptions& options);
  virtual ~FaceMesh() = default;

  // One frame: the first face's 478 landmarks, or nothing.
  virtual std::optional<FaceLandmarks> process(const ImageView& frame) = 0;
  // Whether the next process() starts from a face found before (and so may find
  // another result on a frame than a call that came before it on the same frame).
  // False when it looks at the frame alone: then two calls on one frame give the
  // same result. An engine that cannot tell says true.
  virtual bool tracking() const { return true; }
  // The pixels of a width x height frame that the next process() reads, where
  // that is less than the whole frame; nothing when it may read any pixel.
  virtual std::optional<PixelBounds> next_read_bounds(int width, int height) const {
    (void)width;
    (void)height;
    return std::nullopt;
  }
  // Releases the models; process() must not be called afterwards.
  virtual void close() = 0;
};

}  // namespace quorin::facemesh
