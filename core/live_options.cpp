#include "core/live_options.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <iostream>

#include <opencv2/imgproc.hpp>

#include "gestures/gestures.h"
#include "gestures/recognizer.h"

namespace quorin {

namespace {

bool gestures_changed(const Args& a, const Args& b) {
  return a.gestureMode != b.gestureMode || a.enableLeftEye != b.enableLeftEye ||
         a.enableRightEye != b.enableRightEye || a.enableKiss != b.enableKiss || a.dwellClick != b.dwellClick;
}

bool camera_changed(const Args& a, const Args& b) {
  return a.webcamid != b.webcamid || a.webcamx != b.webcamx || a.webcamy != b.webcamy || a.fps != b.fps;
}

void let_go(GestureState& s, PointerAccess& pointer, Feedback& feedback) {
  try {
    let_go_of_gestures(s, pointer, feedback);
  } catch (const std::exception& e) {
    std::cerr << "Error releasing the held mouse button: " << e.what() << std::endl;
  }
}

}  // namespace

void apply_new_options(GestureState& s, const Args& old, const Args& next, PointerAccess& pointer,
                       Feedback& feedback, VideoSource* source, const std::function<void(const Args&)>& new_stream) {
  if (source && old.webcamToRGB != next.webcamToRGB) source->set_to_rgb(next.webcamToRGB);
  if (source && old.view == 2 && next.view != 2) source->close_preview();
  if (camera_changed(old, next) && new_stream) {
    new_stream(next);  // tracking starts afresh on the new stream: nothing else is left to change
    return;
  }
  if (gestures_changed(old, next)) {
    let_go(s, pointer, feedback);
    restart_gestures(s, next);
    // A recogniser of another mode is made at the next processed frame.
    if (old.gestureMode != next.gestureMode) s.gestures.reset();
  }
  if (old.mouseDetectionMode != next.mouseDetectionMode) {
    s.head.zeroPointX2.reset();
    s.head.zeroPointY2.reset();
    s.head.mousePointXabs.reset();
    s.head.mousePointYabs.reset();
  } else if (next.mouseDetectionMode == 1 && s.head.zeroPointX2 && s.head.zeroPointY2 &&
             (old.mouseSpeedX != next.mouseSpeedX || old.mouseSpeedY != next.mouseSpeedY)) {
    // The raw head values grow with the speed: the neutral pose grows with them.
    if (old.mouseSpeedX != 0 && old.mouseSpeedY != 0) {
      *s.head.zeroPointX2 *= static_cast<double>(next.mouseSpeedX) / old.mouseSpeedX;
      *s.head.zeroPointY2 *= static_cast<double>(next.mouseSpeedY) / old.mouseSpeedY;
    } else {
      s.head.zeroPointX2.reset();
      s.head.zeroPointY2.reset();
      s.head.mousePointXabs.reset();
      s.head.mousePointYabs.reset();
    }
  }
}

const Args& take_live_options(OptionsInUse& in_use, GestureState& s, PointerAccess& pointer, Feedback& feedback,
                              VideoSource& source, const std::function<void(const Args&)>& new_stream) {
  const std::shared_ptr<const Args> old = in_use.current();
  if (const std::shared_ptr<const Args> next = in_use.take_new())
    apply_new_options(s, *old, *next, pointer, feedback, &source, new_stream);
  return in_use.get();
}

void take_neutral_pose(NeutralPoseRequest& request, GestureState& s, const Args& args) {
  const std::optional<std::array<double, 2>> pose = request.take();
  if (!pose) return;
  const double x = (*pose)[0] * args.mouseSpeedX, y = (*pose)[1] * args.mouseSpeedY;
  if (args.mouseDetectionMode == 1 && std::isfinite(x) && std::isfinite(y)) {
    s.head.zeroPointX2 = x;
    s.head.zeroPointY2 = y;
  } else {
    s.head.zeroPointX2.reset();
    s.head.zeroPointY2.reset();
  }
}

namespace {

LiveMeasure classic_measure(const SignalState& sig, bool enabled) {
  LiveMeasure m;
  m.enabled = enabled;
  if (!sig.created || !sig.value || !std::isfinite(*sig.value) || !(sig.Old > 0.0)) return m;
  // Relative to the slow baseline: the gesture counts below 0.7 of it.
  m.known = true;
  m.value = *sig.value / sig.Old;
  m.threshold = 0.7;
  return m;
}

LiveMeasure adaptive_measure(double value, double threshold, bool enabled) {
  LiveMeasure m;
  m.enabled = enabled;
  if (!std::isfinite(value)) return m;
  m.known = true;
  m.value = value;
  m.threshold = threshold;
  return m;
}

// A copy of the frame 320 pixels wide, in R, G, B order, with the face's box;
// null when the frame cannot be had whole.
std::shared_ptr<const LivePicture> take_picture(const Args& args, CameraFrame& frame, const LandmarkArray* landmarks) {
  try {
    const cv::Mat& image = frame.image();
    if (image.empty() || image.type() != CV_8UC3) return nullptr;
    auto pic = std::make_shared<LivePicture>();
    const int w = 320;
    const int h = std::max(1, image.rows * w / image.cols);
    cv::Mat small;
    cv::resize(image, small, cv::Size(w, h), 0, 0, cv::INTER_AREA);
    if (!args.webcamToRGB) cv::cvtColor(small, small, cv::COLOR_BGR2RGB);
    if (!small.isContinuous()) small = small.clone();
    pic->width = w;
    pic->height = h;
    pic->rgb.assign(small.data, small.data + static_cast<std::size_t>(w) * h * 3);
    if (landmarks) {
      double x0 = 1.0, y0 = 1.0, x1 = 0.0, y1 = 0.0;
      for (const auto& p : *landmarks) {
        if (!std::isfinite(p[0]) || !std::isfinite(p[1])) continue;
        x0 = std::min(x0, p[0]);
        y0 = std::min(y0, p[1]);
        x1 = std::max(x1, p[0]);
        y1 = std::max(y1, p[1]);
      }
      if (x1 > x0 && y1 > y0) {
        auto px = [](double v, int size) { return static_cast<int>(std::clamp(v, 0.0, 1.0) * size); };
        pic->boxX = px(x0, w);
        pic->boxY = px(y0, h);
        pic->boxW = px(x1, w) - pic->boxX;
        pic->boxH = px(y1, h) - pic->boxY;
      }
    }
    return pic;
  } catch (const std::exception&) {
    return nullptr;  // a frame that cannot be decoded: no picture this time
  }
}

}  // namespace

void publish_live_view(LiveView& view, const GestureState& s, const Args& args, CameraFrame& frame,
                       const LandmarkArray* landmarks, long long frame_index, bool face) {
  auto snap = std::make_shared<LiveSnapshot>();
  snap->frame = frame_index;
  snap->face = face;
  if (s.head.mousePointXabs && s.head.mousePointYabs) {
    snap->offset_known = true;
    snap->offsetX = s.head.mousePointX;
    snap->offsetY = s.head.mousePointY;
  }
  const AdaptiveView adaptive = adaptive_view(s);
  if (adaptive.machine) {
    snap->adaptive = true;
    using T = AdaptiveThresholds;
    snap->rightEye = adaptive_measure(adaptive.machine->right_openness(), T::kClosed, args.enableRightEye);
    snap->leftEye = adaptive_measure(adaptive.machine->left_openness(), T::kClosed, args.enableLeftEye);
    snap->mouth = adaptive_measure(adaptive.machine->mouth_narrowness(), 1.0 - T::kPuckerNarrower, args.enableKiss);
  } else {
    snap->rightEye = classic_measure(s.rightEye, args.enableRightEye);
    snap->leftEye = classic_measure(s.leftEye, args.enableLeftEye);
    snap->mouth = classic_measure(s.kiss, args.enableKiss);
  }

  if (view.picture_wanted.load(std::memory_order_relaxed)) {
    const std::shared_ptr<const LiveSnapshot> last = view.latest();
    if (last && last->picture && frame_index % 3 != 0) {
      snap->picture = last->picture;  // between two pictures the last one stays
    } else {
      snap->picture = take_picture(args, frame, face ? landmarks : nullptr);
    }
  }
  view.publish(std::move(snap));
}

}  // namespace quorin
