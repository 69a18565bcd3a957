#include "tools/camera_path_bench.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/videoio.hpp>

#include "camera/video_source.h"
#include "core/processing_loop.h"
#include "base/tracker_state.h"
#include "facemesh/face_mesh.h"
#include "gestures/gestures.h"
#include "tools/avi_packets.h"
#include "tools/mjpeg_camera.h"

namespace quorin::tools {

namespace {

// The face engine, with the CPU time of its calls added up.
class TimedFaceMesh final : public facemesh::FaceMesh {
 public:
  TimedFaceMesh(std::unique_ptr<facemesh::FaceMesh> inner) : inner_(std::move(inner)) {}
  std::optional<facemesh::FaceLandmarks> process(const facemesh::ImageView& frame) override {
    const double t0 = thread_cpu_ms();
    auto out = inner_->process(frame);
    cpu_ms += thread_cpu_ms() - t0;
    return out;
  }
  std::optional<facemesh::PixelBounds> next_read_bounds(int width, int height) const override {
    auto b = inner_->next_read_bounds(width, height);
    const double area = b ? static_cast<double>(b->right - b->left) * (b->bottom - b->top)
                          : static_cast<double>(width) * height;
    read_share_sum += area / (static_cast<double>(width) * height);
    ++read_queries;
    return b;
  }
  void close() override { inner_->close(); }
  double cpu_ms = 0;
  mutable double read_share_sum = 0;  // share of the frame each inference reads
  mutable long long read_queries = 0;

 private:
  std::unique_ptr<facemesh::FaceMesh> inner_;
};

// A pointer on a virtual screen that records when it was moved.
class RecordingPointer final : public PointerAccess {
 public:
  std::pair<double, double> get_mouse_position() override { return position_; }
  void set_mouse_position(int dx, int dy) override {
    position_.first = std::clamp(position_.first + dx, 0.0, 1919.0);
    position_.second = std::clamp(position_.second + dy, 0.0, 1079.0);
    last_move_ms = wall_ms();
  }
  void press(MouseButton) override {}
  void release(MouseButton) override {}
  void scroll(int, int) override {}
  double last_move_ms = -1;

 private:
  std::pair<double, double> position_{960.0, 540.0};
};

class NoFeedback final : public Feedback {
 public:
  void show_tooltip(const TooltipRequest&) override {}
};

struct Stats {
  double median = 0, mean = 0, min = 0, max = 0;
};

Stats stats(std::vector<double> v) {
  if (v.empty()) return {};
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  Stats s;
  s.median = n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
  for (double x : v) s.mean += x;
  s.mean /= static_cast<double>(n);
  s.min = v.front();
  s.max = v.back();
  return s;
}

// Per-frame CPU milliseconds of each stage.
struct FrameCost {
  double decode = 0, prepare = 0, brightness = 0, engine = 0, gestures = 0, other = 0, total = 0;
};

}  // namespace

int run_camera_path(const CameraPathOptions& o) {
  const auto packets = read_avi_video_packets(o.video);
  if (packets.empty()) throw std::runtime_error("no video frames in " + o.video);
  int width = 0, height = 0;
  {
    const cv::Mat first = cv::imdecode(
        cv::Mat(1, static_cast<int>(packets[0].size()), CV_8UC1,
                const_cast<std::uint8_t*>(packets[0].data())),
        cv::IMREAD_COLOR);
    if (first.empty()) throw std::runtime_error(o.video + ": the first frame is no JPEG image");
    width = first.cols;
    height = first.rows;
  }
  double fps = 30.0;
  {
    cv::VideoCapture cap(o.video, cv::CAP_FFMPEG);
    const double f = cap.isOpened() ? cap.get(cv::CAP_PROP_FPS) : 0.0;
    if (f > 0.0 && f < 1000.0) fps = f;
  }

  Args args;
  args.view = o.view;
  args.webcamToRGB = o.to_rgb;
  args.gestureMode = o.gesture_mode;
  args.webcamx = width;
  args.webcamy = height;
  TrackerState state;
  init_tracker_state(state, args);

  auto camera_owner = std::make_unique<MjpegCamera>(packets, width, height, fps, o.paced, o.repeat);
  MjpegCamera& camera = *camera_owner;
  camera.decoded_only = o.capture_decodes;
  WebcamSource source(std::move(camera_owner), width, height, static_cast<int>(std::lround(fps)));
  source.set_to_rgb(args.webcamToRGB);

  facemesh::FaceMeshOptions model_options = landmark_model_options();
  model_options.model_dir = o.model_dir;
  auto timed = std::make_unique<TimedFaceMesh>(facemesh::FaceMesh::open(model_options));
  TimedFaceMesh& engine = *timed;

  RecordingPointer pointer;
  NoFeedback feedback;
  double gesture_cpu = 0;
  // Decoding: the capture's (OpenCV's, on every read) and the source's own (on
  // demand, inside the steps that read the frame).
  auto decode_now = [&] { return camera.decode_ms + source.jpeg_decode_cpu_ms(); };

  // Marks of the frame in progress: CPU time, decode time, engine time.
  struct Mark {
    double cpu = 0, decode = 0, engine = 0, gestures = 0;
  };
  auto mark = [&] { return Mark{thread_cpu_ms(), decode_now(), engine.cpu_ms, gesture_cpu}; };
  Mark start{}, read{};
  std::vector<FrameCost> costs;
  std::vector<double> latencies;
  long long processed = 0;

  long long clock_reads = 0;
  ProcessingLoop loop{state, args, source, pointer, feedback};
  loop.open_model = [&timed] { return std::unique_ptr<facemesh::FaceMesh>(std::move(timed)); };
  // The frame-rate estimate runs on the file's time, so the same frames are
  // processed however fast the machine is.
  loop.clock = [&] { return static_cast<double>(clock_reads++) / fps; };
  loop.face_frame = [&](const LandmarkArray& landmarks) {
    const double t0 = thread_cpu_ms();
    process_face_frame(state, args, landmarks, pointer, feedback);
    gesture_cpu += thread_cpu_ms() - t0;
  };
  loop.on_step = [&](LoopStep step) {
    if (step == LoopStep::FrameRead) read = mark();
  };
  loop.on_frame = [&](const FrameReport& r) {
    const Mark end = mark();
    FrameCost c;
    c.total = end.cpu - start.cpu;
    c.decode = end.decode - start.decode;
    c.prepare = (read.cpu - start.cpu) - (read.decode - start.decode);
    c.engine = end.engine - start.engine;
    c.gestures = end.gestures - start.gestures;
    c.other = c.total - c.decode - c.prepare - c.engine - c.gestures;
    costs.push_back(c);
    if (r.processed) ++processed;
    if (pointer.last_move_ms >= 0 && static_cast<std::size_t>(r.index) < camera.arrivals.size())
      latencies.push_back(pointer.last_move_ms - camera.arrivals[static_cast<std::size_t>(r.index)]);
    pointer.last_move_ms = -1;
    start = mark();
  };

  state.running = true;
  start = mark();
  mediapipe_processing(loop);

  // The first frames warm the caches and the allocator; they are left out.
  constexpr std::size_t kWarmup = 10;
  if (costs.size() <= kWarmup) throw std::runtime_error("too few frames in " + o.video);
  auto column = [&](double FrameCost::*field) {
    std::vector<double> v;
    for (std::size_t i = kWarmup; i < costs.size(); ++i) v.push_back(costs[i].*field);
    return stats(std::move(v));
  };
  std::printf("camera path: %s, %d x %d MJPEG, %zu frame(s) x %d, %s, view %d, %s order%s, %s gestures\n",
              o.video.c_str(), width, height, packets.size(), o.repeat,
              o.paced ? "paced at the file's rate" : "unpaced", o.view, o.to_rgb ? "RGB" : "BGR",
              o.capture_decodes ? ", decoded by the capture" : "", o.gesture_mode.c_str());
  std::printf("%zu frames timed (the first %zu left out), %lld processed, %lld read late; "
              "thread CPU time\n",
              costs.size() - kWarmup, kWarmup, processed, camera.late);
  std::printf("%-30s %9s %9s %9s %9s\n", "stage (ms per frame)", "median", "mean", "min", "max");
  const std::pair<const char*, double FrameCost::*> rows[] = {
      {"decode", &FrameCost::decode},
      {"prepare (mirror, colour, copy)", &FrameCost::prepare},
      {"face engine", &FrameCost::engine},
      {"gesture step", &FrameCost::gestures},
      {"other (brightness, loop)", &FrameCost::other},
      {"total", &FrameCost::total},
  };
  for (const auto& [name, field] : rows) {
    const Stats s = column(field);
    std::printf("%-30s %9.3f %9.3f %9.3f %9.3f\n", name, s.median, s.mean, s.min, s.max);
  }
  if (engine.read_queries > 0)
    std::printf("the engine's inferences read %.1f %% of the frame's pixels on average\n",
                100.0 * engine.read_share_sum / static_cast<double>(engine.read_queries));
  const Stats lat = stats(latencies);
  std::printf("latency, frame arrival to pointer move (ms): median %.3f, max %.3f (%zu moves)\n",
              lat.median, lat.max, latencies.size());
  const Stats total = column(&FrameCost::total);
  std::printf("latency: median_ms=%.3f max_ms=%.3f\n", lat.median, lat.max);
  std::printf("camera_path: decode_ms=%.3f prepare_ms=%.3f engine_ms=%.3f total_ms=%.3f "
              "cpu_percent_at_30fps=%.1f\n",
              column(&FrameCost::decode).median, column(&FrameCost::prepare).median,
              column(&FrameCost::engine).median, total.median, total.mean * 30.0 / 10.0);
  return 0;
}

}  // namespace quorin::tools
