/*
 * Turns a frame into face landmarks with two models, a detector and a landmark model. The
 * constructor checks both and stores the positions of their outputs, so that later calls need no
 * lookup by name. process takes a region from the detector or from the previous frame, runs the
 * landmark model on it, and derives the next region from the result. That remembered region is the
 * state linking one frame to the next, so frames must be passed in order. A failure on the way
 * clears it.
 */
#include <cmath>

#include "facemesh/crop.h"
#include "facemesh/pipeline.h"

namespace quorin::facemesh {

namespace {

// A zero or negative dimension makes the count 0, so it cannot wrap to a huge number or cancel out
// against another negative one. {1, 468, 3} gives 1404, and an empty shape gives 1.
std::size_t elements(const std::vector<int>& shape) {
  std::size_t n = 1;
  for (int d : shape) n *= d > 0 ? static_cast<std::size_t>(d) : 0;
  return n;
}

// Compares the total number of values, not the shape itself, so {1, 1404} and {1, 468, 3} both
// pass for 1404. The first output with the name decides: a wrong size throws without looking
// further.
std::size_t find_output(const Model& m, const std::string& model_name,
                        const std::string& tensor, std::size_t size) {
  const auto& outs = m.outputs();
  for (std::size_t i = 0; i < outs.size(); ++i) {
    if (outs[i].name != tensor) continue;
    if (elements(outs[i].shape) != size)
      throw ModelError(model_name + ": output '" + tensor + "' has " +
                       std::to_string(elements(outs[i].shape)) + " values, expected " +
                       std::to_string(size));
    return i;
  }
  throw ModelError(model_name + ": has no output named '" + tensor + "'");
}

// The shape must match exactly, because the crop code later writes side x side x 3 values straight
// into this input.
void check_input(const Model& m, const std::string& model_name, int side) {
  const std::vector<int> want{1, side, side, 3};
  if (m.inputs().size() != 1 || m.inputs()[0].shape != want)
    throw ModelError(model_name + ": expected one input of shape [1," + std::to_string(side) +
                     "," + std::to_string(side) + ",3]");
}

float sigmoid(float x) { return 1.0f / (1.0f + std::exp(-x)); }

// The landmark model's crop of `roi` in a width x height frame, in pixels.
PixelRegion landmark_region(const NormRect& roi, int width, int height) {
  // Only the centre and size are scaled. The rotation was measured in pixels when the region was
  // made, so it carries over unchanged.
  return {roi.xc * width, roi.yc * height, roi.w * width, roi.h * height, roi.rotation};
}

}  // namespace

// Both pointers must be non-null, as they are dereferenced at once. If a check throws, the models
// already moved into the members are freed with them.
FaceMeshPipeline::FaceMeshPipeline(std::unique_ptr<Model> detector,
                                   std::unique_ptr<Model> landmarks,
                                   const FaceMeshOptions& options,
                                   const std::string& detector_name,
                                   const std::string& landmark_name)
    : options_(options), detector_(std::move(detector)), landmarks_(std::move(landmarks)) {
  check_input(*detector_, detector_name, kDetectorSize);
  out_regressors_ = find_output(*detector_, detector_name, "regressors",
                                std::size_t{kNumAnchors} * kDetectorValues);
  out_classificators_ = find_output(*detector_, detector_name, "classificators", kNumAnchors);

  check_input(*landmarks_, landmark_name, kLandmarkInputSize);
  out_mesh_ = find_output(*landmarks_, landmark_name, "output_mesh_identity", 468 * 3);
  out_lips_ = find_output(*landmarks_, landmark_name, "output_lips", 80 * 2);
  out_left_eye_ = find_output(*landmarks_, landmark_name, "output_left_eye", 71 * 2);
  out_right_eye_ = find_output(*landmarks_, landmark_name, "output_right_eye", 71 * 2);
  out_left_iris_ = find_output(*landmarks_, landmark_name, "output_left_iris", 5 * 2);
  out_right_iris_ = find_output(*landmarks_, landmark_name, "output_right_iris", 5 * 2);
  out_flag_ = find_output(*landmarks_, landmark_name, "conv_faceflag", 1);

  decoded_.reserve(kNumAnchors);
  nms_out_.reserve(kNumAnchors);
}

// Afterwards open() is false, so process and next_read_bounds return nothing.
void FaceMeshPipeline::close() {
  detector_.reset();
  landmarks_.reset();
  tracked_.reset();
}

// These, like detect and landmarks_in, use the model pointers without testing open(), so they must
// not be called after close().
void FaceMeshPipeline::invoke_detector() { detector_->invoke(); }
void FaceMeshPipeline::invoke_landmark_model() { landmarks_->invoke(); }

std::optional<NormRect> FaceMeshPipeline::detect(const ImageView& frame) {
  const Letterbox box = Letterbox::of(frame.width, frame.height);
  PixelRegion region{frame.width / 2.0, frame.height / 2.0, box.side, box.side, 0.0};
  CropOptions crop{kDetectorSize, 2.0f / 255.0f, -1.0f, true};
  if (!sample_region(frame, region, crop, detector_->input(0))) return std::nullopt;
  detector_->invoke();
  decode_detections(detector_->output(out_regressors_), detector_->output(out_classificators_),
                    options_.min_detection_confidence, decoded_);
  // Only the first face is reported, so suppression can stop after it.
  weighted_nms(decoded_, 1, nms_out_);
  if (nms_out_.empty()) return std::nullopt;
  // A copy is converted to frame coordinates, which leaves nms_out_ in the tensor coordinates that
  // last_detections() promises.
  Detection best = nms_out_.front();
  box.to_frame(best);
  return roi_from_detection(best, frame.width, frame.height);
}

std::optional<FaceLandmarks> FaceMeshPipeline::landmarks_in(const ImageView& frame,
                                                            const NormRect& roi) {
  const PixelRegion region = landmark_region(roi, frame.width, frame.height);
  const CropOptions crop{kLandmarkInputSize, 1.0f / 255.0f, 0.0f, false};
  // Reset first, so that a crop that fails does not leave the presence of an earlier run to be
  // read.
  presence_ = 0;
  if (!sample_region(frame, region, crop, landmarks_->input(0))) return std::nullopt;
  landmarks_->invoke();
  presence_ = sigmoid(landmarks_->output(out_flag_)[0]);
  // Strictly greater; a NaN presence never passes.
  if (!(presence_ > options_.min_tracking_confidence)) return std::nullopt;

  const Model& m = *landmarks_;
  merge_landmarks({m.output(out_mesh_), m.output(out_lips_), m.output(out_left_eye_),
                   m.output(out_right_eye_), m.output(out_left_iris_),
                   m.output(out_right_iris_)},
                  merged_);
  FaceLandmarks out;
  project_landmarks(merged_, roi, out);
  // One non-finite coordinate rejects the whole face; otherwise it could pass into the next
  // tracked region and spoil the following crops.
  for (const Landmark& p : out)
    if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) return std::nullopt;
  return out;
}

// Uses the same region and crop size as landmarks_in, so the bounds match what the next process
// call will sample, provided width and height are those of that frame.
std::optional<PixelBounds> FaceMeshPipeline::next_read_bounds(int width, int height) const {
  if (!open() || options_.static_image_mode || !tracked_) return std::nullopt;
  PixelBounds b;
  if (!region_read_bounds(landmark_region(*tracked_, width, height), kLandmarkInputSize, width,
                          height, b))
    return std::nullopt;
  return b;
}

// When the landmark model rejects a tracked region, this frame returns nothing; the detector is
// not tried again on the same frame.
std::optional<FaceLandmarks> FaceMeshPipeline::process(const ImageView& frame) {
  // The stride is in bytes and must hold at least three per pixel: a frame 640 wide needs 1920. An
  // unusable frame also ends tracking.
  if (!open() || frame.data == nullptr || frame.width <= 0 || frame.height <= 0 ||
      frame.stride < static_cast<std::size_t>(frame.width) * 3) {
    tracked_.reset();
    return std::nullopt;
  }
  NormRect roi;
  if (options_.static_image_mode || !tracked_) {
    const auto found = detect(frame);
    if (!found) {
      tracked_.reset();
      return std::nullopt;
    }
    roi = *found;
  } else {
    roi = *tracked_;
  }
  auto lm = landmarks_in(frame, roi);
  if (!lm) {
    // Tracking is lost: the next frame runs the detector.
    tracked_.reset();
    return std::nullopt;
  }
  // Set in still-image mode too, where tracked_roi() will show it, but the test above then ignores
  // it and runs the detector.
  tracked_ = roi_from_landmarks(*lm, frame.width, frame.height);
  return lm;
}

}  // namespace quorin::facemesh
