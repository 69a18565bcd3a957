// quorin-bench [--runs N] [--models DIR] [--isa avx2] VIDEO|IMAGE
// Times the face-mesh engine, single-threaded: detection (letterbox, detector,
// decoding, suppression), landmark inference alone, and a whole tracking-mode
// frame (crop, inference, merge, projection, next region). Prints median, minimum
// and maximum milliseconds of each and ends with one line for scripts:
//   bench: detection_ms=M landmarks_ms=M frame_ms=M     (medians)
//
// quorin-bench --camera-path MJPEG_AVI [--unpaced] [--repeat N] [--view N] [--rgb]
//              [--capture-decodes] [--damage N] [--absent S] [--search-every S]
//              [--gesture-mode classic|adaptive]
// Replays the raw JPEG frames of an MJPEG AVI through the webcam's per-frame path
// (decode, mirror, colour order, brightness step, face engine, gesture step on a
// recording pointer) and prints the thread CPU time of each stage per frame and
// the latency from a frame's arrival to its pointer move, ending with
//   camera_path: decode_ms=M prepare_ms=M engine_ms=M total_ms=M cpu_percent_at_30fps=P
// (medians of the frames with the face tracked; the percentage from the mean
// total). Each play of the file follows S seconds of an empty scene (4 by
// default); the cost of a frame without a face beside the tracking cost and the
// time from the face's entry to its first landmarks end the report:
//   no_face: searching_ms=M every_frame_ms=M tracking_ms=M ratio=R found_max_ms=M found_max_frames=N
// (means of the total per frame; the ratio is searching over tracking).
// --damage N damages every N-th frame (each kind of damage in turn) and the
// frames dropped and those left out for damaged data are reported.
//
// quorin-bench --damaged-frames MJPEG_AVI [--every N]
// Compares the landmarks on frames whose scan data is damaged (every N-th, default
// 10), and on the frames after them, with those on the intact frames: with the
// damaged frames used, and left out where the engine's read found the damage.
//
// --isa avx2 limits the engine's kernels, its own and XNNPACK's, to their AVX2 forms.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "facemesh/runtime/fast_kernels.h"
#include "facemesh/pipeline.h"
#include "tools/camera_path_bench.h"
#include "tools/frame_input.h"
#include "text/printable.h"

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

struct Stats {
  double median = 0, min = 0, max = 0;
};

Stats stats(std::vector<double> v) {
  if (v.empty()) return {};
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  const double median = n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
  return {median, v.front(), v.back()};
}

void usage(FILE* to) {
  std::fprintf(to,
               "usage: quorin-bench [--runs N] [--frames N] [--models DIR] [--isa avx2] VIDEO|IMAGE\n"
               "       quorin-bench --camera-path MJPEG_AVI [--unpaced] [--repeat N] [--view N]\n"
               "                    [--rgb] [--capture-decodes] [--damage N] [--absent S]\n"
               "                    [--search-every S] [--gesture-mode M] [--models DIR]\n"
               "                    [--isa avx2]\n"
               "       quorin-bench --damaged-frames MJPEG_AVI [--every N] [--models DIR]\n"
               "  --runs N         timed runs of each step (default 300)\n"
               "  --frames N       video frames to use (default 150)\n"
               "  --models DIR     read the face models from DIR\n"
               "  --isa avx2       limit the engine's kernels (its own and XNNPACK's) to AVX2\n"
               "  --camera-path F  time the webcam's per-frame path on the JPEG frames of F\n"
               "  --unpaced        deliver the frames as fast as they are taken (default: the\n"
               "                   file's frame rate)\n"
               "  --repeat N       play the file N times (default 1)\n"
               "  --view N         option view (the preview is drawn; no window is shown)\n"
               "  --rgb            option webcamToRGB\n"
               "  --gesture-mode M option gestureMode (classic or adaptive)\n"
               "  --capture-decodes  the camera hands out decoded frames only, as OpenCV's\n"
               "                   capture decodes them\n"
               "  --damage N       damage every N-th frame, each kind of damage in turn\n"
               "  --damaged-frames F  compare the landmarks on frames of F with damaged scan\n"
               "                   data with those on the intact frames\n"
               "  --every N        damage every N-th frame (default 10)\n"
               "  --absent S       seconds of an empty scene before each play (default 4; 0: none)\n"
               "  --search-every S seconds between looks for a face after a while without one\n"
               "                   (default: the program's own)\n");
}

}  // namespace

int main(int argc, char** argv) {
  using namespace quorin;
  tools::report_failed_writes();
  int runs = 300, max_frames = 150;
  facemesh::FaceMeshOptions opt;
  std::string path;
  tools::CameraPathOptions camera;
  bool camera_path = false;
  tools::DamageStudyOptions study;
  bool damage_study = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto count = [&](int& dst) {
      if (i + 1 >= argc) return false;
      char* end = nullptr;
      const long v = std::strtol(argv[++i], &end, 10);
      if (*end != '\0' || v < 1 || v > 1000000) return false;
      dst = static_cast<int>(v);
      return true;
    };
    if (a == "--runs" || a == "--frames") {
      if (!count(a == "--runs" ? runs : max_frames)) {
        std::fprintf(stderr, "quorin-bench: %s needs a whole number from 1 to 1000000\n", a.c_str());
        return usage(stderr), 2;
      }
    } else if (a == "--models") {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "quorin-bench: --models needs a value: the folder of the face models\n");
        return usage(stderr), 2;
      }
      opt.model_dir = argv[++i];
    } else if (a == "--isa" && i + 1 < argc) {
      const std::string isa = argv[++i];
      if (isa == "avx2") {
        facemesh::rt::limit_to_avx2(true);
        if (!facemesh::rt::limit_xnnpack_to_avx2()) {
          std::fprintf(stderr, "quorin-bench: XNNPACK keeps the kernels it chose for this processor\n");
        }
      } else if (isa != "native") {
        std::fprintf(stderr, "quorin-bench: --isa takes avx2 or native\n");
        return usage(stderr), 2;
      }
    } else if (a == "--camera-path" && i + 1 < argc) {
      camera_path = true;
      camera.video = argv[++i];
    } else if (a == "--damage") {
      if (!count(camera.damage_every) || camera.damage_every < 2) {
        std::fprintf(stderr, "quorin-bench: --damage needs a whole number from 2 to 1000000\n");
        return usage(stderr), 2;
      }
    } else if (a == "--damaged-frames" && i + 1 < argc) {
      damage_study = true;
      study.video = argv[++i];
    } else if (a == "--every") {
      if (!count(study.every)) return usage(stderr), 2;
    } else if (a == "--unpaced") {
      camera.paced = false;
    } else if (a == "--repeat") {
      if (!count(camera.repeat)) return usage(stderr), 2;
    } else if (a == "--view" && i + 1 < argc) {
      char* end = nullptr;
      const long v = std::strtol(argv[++i], &end, 10);
      if (*end != '\0' || v < -1000 || v > 1000) return usage(stderr), 2;
      camera.view = static_cast<int>(v);
    } else if (a == "--gesture-mode" && i + 1 < argc) {
      camera.gesture_mode = argv[++i];
      if (camera.gesture_mode != "classic" && camera.gesture_mode != "adaptive") {
        std::fprintf(stderr, "quorin-bench: --gesture-mode takes classic or adaptive\n");
        return 2;
      }
    } else if (a == "--absent" || a == "--search-every") {
      char* end = nullptr;
      const double v = i + 1 < argc ? std::strtod(argv[++i], &end) : -1.0;
      const bool absent = a == "--absent";
      if (!end || *end != '\0' || !(v >= (absent ? 0.0 : 0.001) && v <= 600.0)) {
        std::fprintf(stderr, "quorin-bench: %s needs a number of seconds from %s to 600\n", a.c_str(),
                     absent ? "0" : "0.001");
        return usage(stderr), 2;
      }
      (absent ? camera.absent : camera.search_every) = v;
    } else if (a == "--rgb") {
      camera.to_rgb = true;
    } else if (a == "--capture-decodes") {
      camera.capture_decodes = true;
    } else if (a == "-h" || a == "--help") {
      usage(stdout);
      return tools::output_status("quorin-bench", 0);
    } else if (!a.empty() && a[0] == '-') {
      std::fprintf(stderr, "quorin-bench: unknown option %s\n", a.c_str());
      return usage(stderr), 2;
    } else if (path.empty()) {
      path = a;
    } else {
      return usage(stderr), 2;
    }
  }
  if (damage_study) {
    if (!path.empty() || camera_path) return usage(stderr), 2;
    study.model_dir = opt.model_dir;
    try {
      return tools::run_damage_study(study);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "quorin-bench: %s\n", quorin::printable(e.what()).c_str());
      return 1;
    }
  }
  if (camera_path) {
    if (!path.empty()) return usage(stderr), 2;
    camera.model_dir = opt.model_dir;
    try {
      return tools::run_camera_path(camera);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "quorin-bench: %s\n", quorin::printable(e.what()).c_str());
      return 1;
    }
  }
  if (path.empty()) return usage(stderr), 2;

  try {
    std::vector<cv::Mat> frames;
    {
      tools::FrameInput input({path});
      cv::Mat rgb;
      std::string name;
      while (static_cast<int>(frames.size()) < max_frames && input.next(rgb, name))
        frames.push_back(rgb.clone());
    }
    if (frames.empty()) throw std::runtime_error(path + ": no frame could be decoded");

    // The timings need a face: the first frames must show one (a probe of its
    // own, so that the timed engine starts as it always did).
    {
      const std::size_t probe_frames = std::min<std::size_t>(frames.size(), 30);
      auto probe = facemesh::FaceMesh::open(opt);
      bool face = false;
      for (std::size_t i = 0; i < probe_frames && !face; ++i)
        face = probe->process(tools::view_of(frames[i])).has_value();
      if (!face)
        throw std::runtime_error("no face found in the first " + std::to_string(probe_frames) +
                                 " frame(s) of " + path + "; the timings need a face");
    }

    auto opened = facemesh::FaceMesh::open(opt);
    auto& mesh = dynamic_cast<facemesh::FaceMeshPipeline&>(*opened);
    const std::size_t nf = frames.size();
    const int warmup = std::min(20, runs);

    // Detection, on the frames in turn.
    std::vector<double> det;
    std::optional<facemesh::NormRect> roi;
    std::size_t face_frame = 0;
    for (int r = -warmup; r < runs; ++r) {
      const cv::Mat& f = frames[static_cast<std::size_t>(r + warmup) % nf];
      const auto t0 = Clock::now();
      auto found = mesh.detect(tools::view_of(f));
      const double ms = ms_since(t0);
      if (r >= 0) det.push_back(ms);
      if (found && !roi) {
        roi = found;
        face_frame = static_cast<std::size_t>(r + warmup) % nf;
      }
    }
    if (!roi) throw std::runtime_error("no face found in " + path + "; landmark timings need one");

    // Landmark inference alone, on the crop of a detected face.
    mesh.landmarks_in(tools::view_of(frames[face_frame]), *roi);
    std::vector<double> lmk;
    for (int r = -warmup; r < runs; ++r) {
      const auto t0 = Clock::now();
      mesh.invoke_landmark_model();
      const double ms = ms_since(t0);
      if (r >= 0) lmk.push_back(ms);
    }

    // Whole tracking-mode frames; frames that had to run the detector are left out.
    std::vector<double> frame_ms;
    int detections = 0;
    for (int r = -warmup; static_cast<int>(frame_ms.size()) < runs && r < 20 * runs; ++r) {
      const cv::Mat& f = frames[static_cast<std::size_t>(r + warmup) % nf];
      const bool tracking = mesh.tracked_roi().has_value();
      const auto t0 = Clock::now();
      mesh.process(tools::view_of(f));
      const double ms = ms_since(t0);
      if (!tracking) ++detections;
      if (r >= 0 && tracking) frame_ms.push_back(ms);
    }
    if (frame_ms.empty()) throw std::runtime_error("the face was never tracked in " + path);

    const Stats d = stats(det), l = stats(lmk), fr = stats(frame_ms);
    std::printf("input: %s, %d x %d, %zu frame(s); %d timed runs per step, single-threaded\n",
                path.c_str(), frames[0].cols, frames[0].rows, nf, runs);
    std::printf("%-22s %9s %9s %9s\n", "step (ms)", "median", "min", "max");
    std::printf("%-22s %9.3f %9.3f %9.3f\n", "detection", d.median, d.min, d.max);
    std::printf("%-22s %9.3f %9.3f %9.3f\n", "landmark inference", l.median, l.min, l.max);
    std::printf("%-22s %9.3f %9.3f %9.3f   (%zu frames; %d needed detection)\n",
                "tracking frame", fr.median, fr.min, fr.max, frame_ms.size(), detections);
    std::printf("bench: detection_ms=%.3f landmarks_ms=%.3f frame_ms=%.3f\n", d.median, l.median,
                fr.median);
    return tools::output_status("quorin-bench", 0);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "quorin-bench: %s\n", quorin::printable(e.what()).c_str());
    return 1;
  }
}
