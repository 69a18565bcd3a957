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
// order they are stored; it never reorders them.
struct ImageView {
  const std::uint8_t* data = nullptr;
  int width = 0;
  int height = 0;
  std::size_t stride = 0;  // bytes per row
};

class FaceMesh {
 public:
  // Opens the models; throws ModelError naming the file and the problem when a
  // model is missing or corrupt.
  static std::unique_ptr<FaceMesh> open(const FaceMeshOptions& options);
  virtual ~FaceMesh() = default;

  // One frame: the first face's 478 landmarks, or nothing.
  virtual std::optional<FaceLandmarks> process(const ImageView& frame) = 0;
  // Releases the models; process() must not be called afterwards.
  virtual void close() = 0;
};

}  // namespace quorin::facemesh
