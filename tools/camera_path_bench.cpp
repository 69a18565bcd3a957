#include "tools/camera_path_bench.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/videoio.hpp>

#include "camera/jpeg_decoder.h"
#include "camera/video_source.h"
#include "core/face_input.h"
#include "core/processing_loop.h"
#include "base/tracker_state.h"
#include "facemesh/face_mesh.h"
#include "gestures/gesture_state.h"
#include "gestures/gestures.h"
#include "tools/avi_packets.h"
#include "tools/frame_damage.h"
#include "tools/mjpeg_camera.h"

namespace quorin::tools {

namespace {

// What the timed engine adds up. The processing loop owns the engine and
// destroys it when it ends; these figures outlive it.
struct EngineFigures {
  double cpu_ms = 0;
  double read_share_sum = 0;  // share of the frame each inference reads
  long long read_queries = 0;
};

// The face engine, with the CPU time of its calls added up.
class TimedFaceMesh final : public facemesh::FaceMesh {
 public:
  TimedFaceMesh(std::unique_ptr<facemesh::FaceMesh> inner, EngineFigures& figures)
      : inner_(std::move(inner)), figures_(figures) {}
  std::optional<facemesh::FaceLandmarks> process(const facemesh::ImageView& frame) override {
    const double t0 = thread_cpu_ms();
    auto out = inner_->process(frame);
    figures_.cpu_ms += thread_cpu_ms() - t0;
    return out;
  }
  std::optional<facemesh::PixelBounds> next_read_bounds(int width, int height) const override {
    auto b = inner_->next_read_bounds(width, height);
    const double area = b ? static_cast<double>(b->right - b->left) * (b->bottom - b->top)
                          : static_cast<double>(width) * height;
    figures_.read_share_sum += area / (static_cast<double>(width) * height);
    ++figures_.read_queries;
    return b;
  }
  bool tracking() const override { return inner_->tracking(); }
  void close() override { inner_->close(); }

 private:
  std::unique_ptr<facemesh::FaceMesh> inner_;
  EngineFigures& figures_;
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

// What a frame of the scene shows, and what the loop made of it.
enum class FrameClass {
  Tracked,     // the recording, its face found
  Entering,    // the recording before its face is found again
  NoFace,      // the empty scene, every frame looked at
  Searching,   // the empty scene, after a while without a face
};

// The frame as an image when it decodes cleanly at the recording's size, as
// the camera path itself would take it; empty otherwise (a damaged frame is
// never handed to OpenCV, whose decoder may throw on it).
cv::Mat clean_image(const std::vector<std::uint8_t>& packet, cv::Size size) {
  JpegDecoder decoder;
  if (!decoder.open(packet.data(), packet.size()) || decoder.header_size() != size ||
      !decoder.intact(packet.data(), packet.size()))
    return {};
  try {
    cv::Mat image = cv::imdecode(
        cv::Mat(1, static_cast<int>(packet.size()), CV_8UC1, const_cast<std::uint8_t*>(packet.data())),
        cv::IMREAD_COLOR);
    return image.size() == size ? image : cv::Mat();
  } catch (const cv::Exception&) {
    return {};
  }
}

// A frame without a face that costs the decoder what a frame of the recording
// does: the recording's frame (one that decodes cleanly) with its tiles (a
// twelfth of its shorter side, 64 pixels at 1024 x 768) shuffled and turned
// upside down.
std::vector<std::uint8_t> empty_scene_packet(const cv::Mat& image, cv::RNG& rng) {
  const int kTile = std::max(8, std::min(image.cols, image.rows) / 12 / 8 * 8);
  std::vector<cv::Rect> tiles;
  for (int y = 0; y + kTile <= image.rows; y += kTile)
    for (int x = 0; x + kTile <= image.cols; x += kTile) tiles.emplace_back(x, y, kTile, kTile);
  std::vector<std::size_t> order(tiles.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  for (std::size_t i = order.size(); i > 1; --i)
    std::swap(order[i - 1], order[static_cast<std::size_t>(rng.uniform(0, static_cast<int>(i)))]);
  cv::Mat shuffled = image.clone();
  // Each tile upside down too: what is left of a face in a tile stands on its head.
  for (std::size_t i = 0; i < tiles.size(); ++i) {
    cv::Mat tile = shuffled(tiles[i]);
    cv::flip(image(tiles[order[i]]), tile, 0);
  }
  std::vector<std::uint8_t> out;
  cv::imencode(".jpg", shuffled, out, {cv::IMWRITE_JPEG_QUALITY, 90});
  return out;
}

}  // namespace

int run_camera_path(const CameraPathOptions& o) {
  auto packets = read_avi_video_packets(o.video);
  if (packets.empty()) throw std::runtime_error("no video frames in " + o.video);
  const std::vector<std::uint8_t> first_packet = packets[0];
  int width = 0, height = 0;
  {
    JpegDecoder decoder;
    cv::Mat first;
    if (decoder.open(first_packet.data(), first_packet.size())) first = clean_image(first_packet, decoder.header_size());
    if (first.empty()) throw std::runtime_error(o.video + ": the first frame is no JPEG image that decodes cleanly");
    width = first.cols;
    height = first.rows;
  }
  // Every n-th frame damaged, each kind of damage in turn.
  long long damaged_packets = 0;
  if (o.damage_every > 0)
    for (std::size_t k = static_cast<std::size_t>(o.damage_every) - 1; k < packets.size();
         k += static_cast<std::size_t>(o.damage_every)) {
      const Damage kind = kAllDamage[damaged_packets++ % std::size(kAllDamage)];
      packets[k] = damaged(packets[k], kind, static_cast<unsigned>(k));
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
  TrackerState shared;
  GestureState state(shared);
  init_tracker_state(state, args);

  // The scene: each play of the file after a stretch of the empty scene.
  std::vector<std::vector<std::uint8_t>> empty;
  if (o.absent > 0.0) {
    cv::RNG rng(22);
    const std::size_t n = std::min<std::size_t>(packets.size(), 30);
    // From the n-th parts of the recording, each from the first frame of its
    // part that decodes cleanly.
    for (std::size_t i = 0; i < n; ++i) {
      for (std::size_t k = i * packets.size() / n; k < (i + 1) * packets.size() / n; ++k) {
        if (const cv::Mat image = clean_image(packets[k], {width, height}); !image.empty()) {
          empty.push_back(empty_scene_packet(image, rng));
          break;
        }
      }
    }
    if (empty.empty()) throw std::runtime_error(o.video + ": no frame decodes cleanly for the empty scene");
  }
  std::vector<std::vector<std::uint8_t>> scene;
  std::vector<bool> recording;   // by scene frame: a frame of the file
  std::vector<std::size_t> entries;  // where each play of the file begins
  for (int play = 0; play < o.repeat; ++play) {
    const long absent_frames = o.absent > 0.0 ? std::lround(o.absent * fps) + play : 0;
    for (long i = 0; i < absent_frames; ++i) {
      scene.push_back(empty[static_cast<std::size_t>(i) % empty.size()]);
      recording.push_back(false);
    }
    entries.push_back(scene.size());
    for (const auto& p : packets) {
      scene.push_back(p);
      recording.push_back(true);
    }
  }

  auto camera_owner = std::make_unique<MjpegCamera>(scene, width, height, fps, o.paced, 1);
  MjpegCamera& camera = *camera_owner;
  camera.decoded_only = o.capture_decodes;
  WebcamSource source(std::move(camera_owner), width, height, static_cast<int>(std::lround(fps)));
  source.set_to_rgb(args.webcamToRGB);

  facemesh::FaceMeshOptions model_options = landmark_model_options();
  model_options.model_dir = o.model_dir;
  EngineFigures engine;
  auto timed = std::make_unique<TimedFaceMesh>(facemesh::FaceMesh::open(model_options), engine);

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
  std::vector<FrameClass> classes;
  std::vector<double> found_ms;  // by frame: wall time its landmarks came, or -1
  double inference_done_ms = -1;
  long long empty_faces = 0;     // frames of the empty scene in which a face was found
  std::vector<double> latencies;
  long long processed = 0;

  long long clock_reads = 0;
  ProcessingLoop loop{state, args, source, pointer, feedback};
  loop.open_model = [&timed] { return std::unique_ptr<facemesh::FaceMesh>(std::move(timed)); };
  // The frame-rate estimate runs on the file's time, so the same frames are
  // processed however fast the machine is.
  loop.clock = [&] { return static_cast<double>(clock_reads++) / fps; };
  loop.face_frame = [&](const LandmarkArray& landmarks, const FrameTiming& timing) {
    const double t0 = thread_cpu_ms();
    process_face_frame(state, timing, args, landmarks, pointer, feedback);
    gesture_cpu += thread_cpu_ms() - t0;
  };
  if (o.search_every > 0.0) loop.face_search.interval = o.search_every;
  const double grace = loop.face_search.grace;
  loop.on_step = [&](LoopStep step) {
    if (step == LoopStep::FrameRead) read = mark();
    if (step == LoopStep::Inference) inference_done_ms = wall_ms();
  };
  // The whole process's CPU time from the end of the first frame (the start-up
  // before it left out) to the end of the last.
  double process_first = -1, process_last = -1;
  bool face_seen = false;  // since the start
  loop.on_frame = [&](const FrameReport& r) {
    const Mark end = mark();
    process_last = process_cpu_ms();
    if (process_first < 0) process_first = process_last;
    FrameCost c;
    c.total = end.cpu - start.cpu;
    c.decode = end.decode - start.decode;
    c.prepare = (read.cpu - start.cpu) - (read.decode - start.decode);
    c.engine = end.engine - start.engine;
    c.gestures = end.gestures - start.gestures;
    c.other = c.total - c.decode - c.prepare - c.engine - c.gestures;
    costs.push_back(c);
    const auto i = static_cast<std::size_t>(r.index);
    const bool of_file = i < recording.size() && recording[i];
    if (of_file) {
      classes.push_back(r.face ? FrameClass::Tracked : FrameClass::Entering);
    } else {
      if (r.face) ++empty_faces;
      // Past the grace (and the frame that ended it), and before the first face,
      // frames are looked at sparingly.
      classes.push_back(!face_seen || r.seconds_without_face > grace + 0.5 / fps
                            ? FrameClass::Searching
                            : FrameClass::NoFace);
    }
    if (r.face) face_seen = true;
    found_ms.push_back(r.face ? inference_done_ms : -1.0);
    inference_done_ms = -1;
    if (r.processed) ++processed;
    // The frame in progress is the camera's last: dropped frames come before it.
    if (pointer.last_move_ms >= 0 && !camera.arrivals.empty())
      latencies.push_back(pointer.last_move_ms - camera.arrivals.back());
    pointer.last_move_ms = -1;
    start = mark();
  };

  shared.running = true;
  start = mark();
  mediapipe_processing(loop);

  // The first frames warm the caches and the allocator; they are left out.
  constexpr std::size_t kWarmup = 10;
  const std::size_t frames_after_first = costs.empty() ? 0 : costs.size() - 1;
  if (costs.size() <= kWarmup) throw std::runtime_error("too few frames in " + o.video);
  // The stage table and the closing line cover the frames in which the face
  // is tracked, as they did before the scene had an empty stretch.
  auto of_class = [&](double FrameCost::*field, FrameClass c) {
    std::vector<double> v;
    for (std::size_t i = kWarmup; i < costs.size(); ++i)
      if (classes[i] == c) v.push_back(costs[i].*field);
    return v;
  };
  auto column = [&](double FrameCost::*field) { return stats(of_class(field, FrameClass::Tracked)); };
  std::printf("camera path: %s, %d x %d MJPEG, %zu frame(s) x %d, %s, view %d, %s order%s, %s gestures\n",
              o.video.c_str(), width, height, packets.size(), o.repeat,
              o.paced ? "paced at the file's rate" : "unpaced", o.view, o.to_rgb ? "RGB" : "BGR",
              o.capture_decodes ? ", decoded by the capture" : "", o.gesture_mode.c_str());
  if (o.absent > 0.0)
    std::printf("each play after %.2f s (and one frame more each time) of the empty scene: the "
                "file's frames with their tiles shuffled and upside down\n",
                o.absent);
  std::printf("%zu frames timed (the first %zu left out), %lld processed, %lld read late; "
              "thread CPU time; stages of the frames with the face tracked\n",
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
  const FrameFaults faults = source.frame_faults();
  if (o.damage_every > 0)
    std::printf("%lld frame(s) damaged on purpose, one in %d\n", damaged_packets * o.repeat,
                o.damage_every);
  std::printf("damaged frames: %lld dropped, %lld with damaged data left out\n", faults.dropped,
              faults.damaged);
  const Stats lat = stats(latencies);
  std::printf("latency, frame arrival to pointer move (ms): median %.3f, max %.3f (%zu moves)\n",
              lat.median, lat.max, latencies.size());
  const Stats total = column(&FrameCost::total);
  std::printf("latency: median_ms=%.3f max_ms=%.3f\n", lat.median, lat.max);
  std::printf("process: frames=%zu cpu_ms_per_frame=%.3f (all threads, after the first frame)\n",
              frames_after_first,
              frames_after_first ? (process_last - process_first) / static_cast<double>(frames_after_first)
                                 : 0.0);
  std::printf("camera_path: decode_ms=%.3f prepare_ms=%.3f engine_ms=%.3f total_ms=%.3f "
              "cpu_percent_at_30fps=%.1f\n",
              column(&FrameCost::decode).median, column(&FrameCost::prepare).median,
              column(&FrameCost::engine).median, total.median, total.mean * 30.0 / 10.0);

  // The cost of a frame by what the loop did with it: the mean is what the
  // processor spends over time (most frames of a sparing search cost next to nothing).
  if (o.absent > 0.0) {
    std::printf("%-40s %7s %9s %9s %9s\n", "frames (total ms per frame)", "frames", "mean",
                "median", "max");
    const std::pair<const char*, FrameClass> kinds[] = {
        {"face tracked", FrameClass::Tracked},
        {"no face, every frame looked at", FrameClass::NoFace},
        {"no face, looked at sparingly", FrameClass::Searching},
        {"face back, not yet found", FrameClass::Entering},
    };
    for (const auto& [name, c] : kinds) {
      const std::vector<double> v = of_class(&FrameCost::total, c);
      const Stats st = stats(v);
      std::printf("%-40s %7zu %9.3f %9.3f %9.3f\n", name, v.size(), st.mean, st.median, st.max);
    }
    const double tracked = stats(of_class(&FrameCost::total, FrameClass::Tracked)).mean;
    const double searching = stats(of_class(&FrameCost::total, FrameClass::Searching)).mean;
    const double no_face = stats(of_class(&FrameCost::total, FrameClass::NoFace)).mean;
    if (empty_faces > 0)
      std::printf("warning: the engine found a face in %lld frame(s) of the empty scene\n", empty_faces);

    // From the arrival of a play's first frame to the landmarks of the first
    // frame in which the face is found.
    std::vector<double> frames_to_find, ms_to_find;
    for (std::size_t e : entries) {
      std::size_t f = e;
      while (f < found_ms.size() && f < recording.size() && recording[f] && found_ms[f] < 0) ++f;
      if (f >= found_ms.size() || f >= recording.size() || !recording[f]) continue;
      frames_to_find.push_back(static_cast<double>(f - e));
      if (o.paced && e < camera.arrivals.size()) ms_to_find.push_back(found_ms[f] - camera.arrivals[e]);
    }
    const Stats ff = stats(frames_to_find), fm = stats(ms_to_find);
    std::printf("face entering to its first landmarks: %zu of %zu entries found; frames later: "
                "median %.1f, max %.0f (camera time max %.0f ms)",
                frames_to_find.size(), entries.size(), ff.median, ff.max, 1000.0 * ff.max / fps);
    if (!ms_to_find.empty()) std::printf("; wall ms: median %.1f, max %.1f", fm.median, fm.max);
    std::printf("\n");
    std::printf("without a face: %.3f ms per frame looking sparingly (%.3f looking at every frame) "
                "against %.3f tracking: %.2f of the tracking cost\n",
                searching, no_face, tracked, tracked > 0 ? searching / tracked : 0.0);
    std::printf("no_face: searching_ms=%.3f every_frame_ms=%.3f tracking_ms=%.3f ratio=%.3f "
                "found_max_ms=%.1f found_max_frames=%.0f\n",
                searching, no_face, tracked, tracked > 0 ? searching / tracked : 0.0,
                ms_to_find.empty() ? 1000.0 * ff.max / fps : fm.max, ff.max);
  }
  return 0;
}

}  // namespace quorin::tools

namespace quorin::tools {

namespace {

// Mean distance in pixels between the points of two landmark sets.
double landmark_error(const facemesh::FaceLandmarks& a, const facemesh::FaceLandmarks& b,
                      cv::Size size) {
  double sum = 0;
  for (std::size_t i = 0; i < a.size(); ++i)
    sum += std::hypot((a[i].x - b[i].x) * size.width, (a[i].y - b[i].y) * size.height);
  return sum / static_cast<double>(a.size());
}

// Errors of one kind of frame: how many, how many without a face, and the
// spread of the landmark errors of the others.
struct ErrorRow {
  std::vector<double> errors;
  long long frames = 0, lost = 0;
  void add(const std::optional<facemesh::FaceLandmarks>& want,
           const std::optional<facemesh::FaceLandmarks>& got, cv::Size size) {
    if (!want) return;  // only frames whose intact copy shows a face
    ++frames;
    if (!got) {
      ++lost;
      return;
    }
    errors.push_back(landmark_error(*want, *got, size));
  }
  void print(const char* name) const {
    std::vector<double> v = errors;
    std::sort(v.begin(), v.end());
    auto at = [&](double q) {
      return v.empty() ? 0.0 : v[std::min(v.size() - 1, static_cast<std::size_t>(q * v.size()))];
    };
    std::printf("%-44s %6lld %6lld %8.2f %8.2f %8.2f\n", name, frames, lost, at(0.5), at(0.9),
                v.empty() ? 0.0 : v.back());
  }
};

}  // namespace

int run_damage_study(const DamageStudyOptions& o) {
  const auto packets = read_avi_video_packets(o.video);
  if (packets.empty()) throw std::runtime_error("no video frames in " + o.video);
  const cv::Mat first = cv::imdecode(cv::Mat(1, static_cast<int>(packets[0].size()), CV_8UC1,
                                             const_cast<std::uint8_t*>(packets[0].data())),
                                     cv::IMREAD_COLOR);
  if (first.empty()) throw std::runtime_error(o.video + ": the first frame is no JPEG image");
  const cv::Size size = first.size();
  // Damage of the scan data only: what gets through the header checks.
  std::vector<std::vector<std::uint8_t>> hurt = packets;
  std::vector<bool> is_hurt(packets.size(), false);
  for (std::size_t k = static_cast<std::size_t>(o.every) - 1; k < packets.size();
       k += static_cast<std::size_t>(o.every)) {
    hurt[k] = damaged(packets[k], (k / static_cast<std::size_t>(o.every)) % 2 ? Damage::Cut : Damage::ScanBit,
                      static_cast<unsigned>(k));
    is_hurt[k] = true;
  }
  auto webcam = [&](const std::vector<std::vector<std::uint8_t>>& p) {
    auto source = std::make_unique<WebcamSource>(
        std::make_unique<MjpegCamera>(p, size.width, size.height), size.width, size.height);
    source->set_fault_output([](const std::string&) {});
    return source;
  };
  // The intact recording; the damaged one with every frame used; the damaged
  // one with the frames found damaged where the engine reads left out.
  auto intact = webcam(packets), used = webcam(hurt), skipped = webcam(hurt);
  facemesh::FaceMeshOptions options = landmark_model_options();
  options.model_dir = o.model_dir;
  auto intact_engine = facemesh::FaceMesh::open(options);
  auto used_engine = facemesh::FaceMesh::open(options);
  auto skipped_engine = facemesh::FaceMesh::open(options);

  ErrorRow found, unseen, after_used, after_skipped, later_used, later_skipped;
  long long hurt_frames = 0, found_frames = 0, since = 1000;
  bool last_found = false;
  for (std::size_t k = 0; k < packets.size(); ++k) {
    auto a = intact->next_frame();
    auto b = used->next_frame();
    auto c = skipped->next_frame();
    if (!a || !b || !c) throw std::runtime_error("frame " + std::to_string(k) + " was not read");
    const auto want = intact_engine->process(engine_view(*a, *intact_engine));
    const auto got = used_engine->process(engine_view(*b, *used_engine));
    const facemesh::ImageView view = engine_view(*c, *skipped_engine);
    std::optional<facemesh::FaceLandmarks> kept;
    if (!c->damaged()) kept = skipped_engine->process(view);
    if (is_hurt[k]) {
      ++hurt_frames;
      last_found = b->damaged();
      if (last_found) ++found_frames;
      (last_found ? found : unseen).add(want, got, size);
      since = 0;
      continue;
    }
    ++since;
    if (since == 1 && last_found) {
      after_used.add(want, got, size);
      after_skipped.add(want, kept, size);
    } else if (since > 1 && since <= 5) {
      later_used.add(want, got, size);
      later_skipped.add(want, kept, size);
    }
  }
  std::printf("damaged frames: %s, %zu frames, the scan data of one in %d damaged (cut off or "
              "one bit flipped): %lld frames, %lld found damaged where the engine read\n",
              o.video.c_str(), packets.size(), o.every, hurt_frames, found_frames);
  std::printf("landmark error against the intact frames, pixels (mean over the points):\n");
  std::printf("%-44s %6s %6s %8s %8s %8s\n", "frames", "faces", "lost", "median", "90 %", "max");
  found.print("damaged, found damaged, used");
  unseen.print("damaged, not found damaged, used");
  after_used.print("next frame, the damaged one used");
  after_skipped.print("next frame, the damaged one left out");
  later_used.print("2nd to 5th frame after, damaged used");
  later_skipped.print("2nd to 5th frame after, damaged left out");
  return 0;
}

}  // namespace quorin::tools
