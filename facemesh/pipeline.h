#pragma once
// The face-mesh graph for one face: detection when nothing is tracked (or on every
// frame in still-image mode), the landmark model on the face region, and the next
// frame's region from the landmarks. Exposed in pieces for the benchmark and tests.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "facemesh/detection.h"
#include "facemesh/face_mesh.h"
#include "facemesh/merge.h"
#include "facemesh/roi.h"
#include "facemesh/runtime/model.h"

namespace quorin::facemesh {

constexpr const char* kDetectorFile = "face_detection_short_range.tflite";
constexpr const char* kLandmarkFile = "face_landmark_with_attention.tflite";

// The folder the models are read from when the options name none: the program's
// data directory (data_dir()), or "share/quorin" when the executable's path
// cannot be read.
std::string default_model_dir();

class FaceMeshPipeline final : public FaceMesh {
 public:
  // Checks both models' inputs and outputs; throws ModelError naming the model
  // (`detector_name`, `landmark_name`) when they are not the expected ones.
  FaceMeshPipeline(std::unique_ptr<Model> detector, std::unique_ptr<Model> landmarks,
                   const FaceMeshOptions& options,
                   const std::string& detector_name = kDetectorFile,
                   const std::string& landmark_name = kLandmarkFile);

  std::optional<FaceLandmarks> process(const ImageView& frame) override;
  // While a face is tracked (and not in still-image mode): the pixels of the
  // landmark model's crop of the tracked region.
  std::optional<PixelBounds> next_read_bounds(int width, int height) const override;
  bool tracking() const override { return open() && !options_.static_image_mode && tracked_.has_value(); }
  void close() override;

  // Detector on the whole frame: the best face's region, or nothing.
  std::optional<NormRect> detect(const ImageView& frame);
  // Crop, landmark model, presence test, merge and projection for `roi`; leaves
  // the tracking state alone.
  std::optional<FaceLandmarks> landmarks_in(const ImageView& frame, const NormRect& roi);
  // Runs a model again on the input it last had (timing).
  void invoke_detector();
  void invoke_landmark_model();

  // The region the next frame will use, if a face is tracked.
  const std::optional<NormRect>& tracked_roi() const { return tracked_; }
  // Presence of the last landmark run (the sigmoid of the face flag).
  float last_presence() const { return presence_; }
  // Tensor-normalised detections of the last detector run, after suppression.
  const std::vector<Detection>& last_detections() const { return nms_out_; }

 private:
  bool open() const { return detector_ && landmarks_; }

  FaceMeshOptions options_;
  std::unique_ptr<Model> detector_;
  std::unique_ptr<Model> landmarks_;
  // Output slots of the landmark model, found by name.
  std::size_t out_mesh_ = 0, out_lips_ = 0, out_left_eye_ = 0, out_right_eye_ = 0,
              out_left_iris_ = 0, out_right_iris_ = 0, out_flag_ = 0;
  std::size_t out_regressors_ = 0, out_classificators_ = 0;

  std::optional<NormRect> tracked_;
  float presence_ = 0;
  std::vector<Detection> decoded_, nms_out_;
  CropLandmarks merged_{};
};

}  // namespace quorin::facemesh
