// The camera's JPEG frames decoded here, in the parts that are read, give the
// face engine and the brightness step the same pixels as OpenCV's capture gives
// by decoding every whole frame: the same landmarks and the same eye brightness
// on every frame of the MJPEG recordings, and the same pointer moves and camera
// steps from the processing loop.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>

#include "core/brightness.h"
#include "core/face_input.h"
#include "camera/video_source.h"
#include "core/processing_loop.h"
#include "gestures/gesture_state.h"
#include "facemesh/face_mesh.h"
#include "gestures/gestures.h"
#include "tools/avi_packets.h"
#include "testing/fakes.h"
#include "tools/mjpeg_camera.h"

namespace quorin {
namespace {

namespace fs = std::filesystem;

// The shared MJPEG recordings and those scripts/make-mjpeg made.
std::vector<std::string> recordings() {
  std::vector<std::string> out;
  const std::pair<fs::path, std::string> places[] = {
      {fs::path(QUORIN_SHARED_DIR) / "testdata" / "videos", "_mjpg.avi"},
      {fs::path(QUORIN_MJPEG_DIR), ".avi"}};
  for (const auto& [dir, suffix] : places) {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec)) {
      const std::string name = e.path().filename().string();
      if (name.size() > suffix.size() && name.ends_with(suffix) && name.find(".part.") == std::string::npos)
        out.push_back(e.path().string());
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

cv::Size frame_size(const std::vector<std::uint8_t>& packet) {
  const cv::Mat m = cv::imdecode(
      cv::Mat(1, static_cast<int>(packet.size()), CV_8UC1, const_cast<std::uint8_t*>(packet.data())),
      cv::IMREAD_COLOR);
  return m.size();
}

// A webcam on a recording: decoded by the capture (OpenCV) or handing its JPEG
// data through.
std::unique_ptr<WebcamSource> webcam(const std::vector<std::vector<std::uint8_t>>& packets,
                                     cv::Size size, bool capture_decodes, bool rgb) {
  auto camera = std::make_unique<tools::MjpegCamera>(packets, size.width, size.height);
  camera->decoded_only = capture_decodes;
  auto source = std::make_unique<WebcamSource>(std::move(camera), size.width, size.height);
  source->set_to_rgb(rgb);
  return source;
}

std::unique_ptr<facemesh::FaceMesh> open_engine() {
  return facemesh::FaceMesh::open(landmark_model_options());
}

#define SKIP_WITHOUT_RECORDINGS(files)                                                         \
  if ((files).empty())                                                                         \
    GTEST_SKIP() << "no MJPEG recordings: none in " QUORIN_SHARED_DIR "/testdata/videos, and " \
                    "scripts/make-mjpeg has not filled " QUORIN_MJPEG_DIR;

TEST(CameraDecodeTest, EveryFrameGivesTheSameLandmarksAndEyeBrightness) {
  const auto files = recordings();
  SKIP_WITHOUT_RECORDINGS(files);
  for (const std::string& file : files) {
    const auto packets = tools::read_avi_video_packets(file);
    ASSERT_FALSE(packets.empty()) << file;
    const cv::Size size = frame_size(packets[0]);
    // Both colour orders on the small recordings; B, G, R on all.
    const bool small = size.area() < 200000;
    for (bool rgb : {false, true}) {
      if (rgb && !small) continue;
      SCOPED_TRACE(file + (rgb ? " (RGB)" : " (BGR)"));
      auto whole = webcam(packets, size, true, rgb);
      auto parts = webcam(packets, size, false, rgb);
      ASSERT_FALSE(whole->decodes_jpeg());
      ASSERT_TRUE(parts->decodes_jpeg());
      auto whole_engine = open_engine();
      auto parts_engine = open_engine();
      long long faces = 0, partial = 0;
      for (std::size_t k = 0; k < packets.size(); ++k) {
        auto a = whole->next_frame();
        auto b = parts->next_frame();
        ASSERT_TRUE(a && b) << "frame " << k;
        // Every 31st frame is inferred twice, as the brightness probe does it.
        for (int pass = 0; pass < (k % 31 == 30 ? 2 : 1); ++pass) {
          const auto want = whole_engine->process(image_view(*a));
          const auto got = parts_engine->process(engine_view(*b, *parts_engine));
          ASSERT_EQ(want.has_value(), got.has_value()) << "frame " << k;
          if (!want) continue;
          ++faces;
          ASSERT_EQ(0, std::memcmp(want->data(), got->data(), sizeof(*want))) << "frame " << k;
          const LandmarkArray landmarks = to_landmark_array(*want);
          const auto rect = eyes_roi_rect(landmarks, size.width, size.height);
          if (!rect) continue;
          const auto crop = get_eyes_roi(a->image(), landmarks);
          ASSERT_TRUE(crop.has_value());
          ASSERT_EQ(mean_brightness(*crop), mean_brightness(b->copy(*rect))) << "frame " << k;
        }
        if (b->decoded_share() < 1.0) ++partial;
        // Whatever this frame did not decode must not matter to the next one.
        const CameraFrame::Pixels px = b->pixels();
        std::memset(const_cast<std::uint8_t*>(px.data), 0x5A, px.stride * static_cast<std::size_t>(px.height));
      }
      // The comparison means something only where faces are tracked.
      EXPECT_GT(faces, static_cast<long long>(packets.size()) / 2);
      EXPECT_GT(partial, static_cast<long long>(packets.size()) / 2);
    }
  }
}

// The whole loop on one recording: pointer requests, feedback, camera property
// steps and, for the preview, the frames it draws on.
std::string loop_trace(const std::vector<std::vector<std::uint8_t>>& packets, cv::Size size,
                       bool capture_decodes, int view) {
  Args args;
  args.view = view;
  args.webcamx = size.width;
  args.webcamy = size.height;
  StandaloneGestureState state;
  init_tracker_state(state, args);
  auto camera_owner = std::make_unique<tools::MjpegCamera>(packets, size.width, size.height);
  camera_owner->decoded_only = capture_decodes;
  tools::MjpegCamera& camera = *camera_owner;
  WebcamSource source(std::move(camera_owner), size.width, size.height);
  // What the loop does to the pointer and the feedback, in order.
  testing::FakeDesktop desktop(960, 540, 1920, 1080);
  std::ostringstream frames;
  long long clock_reads = 0;
  ProcessingLoop loop{state, args, source, desktop, desktop};
  loop.clock = [&] { return static_cast<double>(clock_reads++) / 30.0; };
  loop.preview = [&](cv::Mat& image, const LandmarkArray&) {
    frames << "preview " << image.cols << "x" << image.rows << " " << cv::sum(image)[0] << " "
           << cv::sum(image)[2] << "\n";
  };
  loop.on_frame = [&](const FrameReport& r) {
    frames << "frame " << r.index << " " << r.face << r.processed << " gain "
           << camera.get(cv::CAP_PROP_GAIN) << "\n";
  };
  state.shared.running = true;
  mediapipe_processing(loop);
  std::string trace = frames.str();
  for (const std::string& line : desktop.log) trace += line + "\n";
  return trace;
}

TEST(CameraDecodeTest, TheLoopMovesThePointerAsWithWholeFrameDecoding) {
  const auto files = recordings();
  SKIP_WITHOUT_RECORDINGS(files);
  // The first recording at the camera's default size, or else the first one.
  std::string file = files.front();
  for (const auto& f : files)
    if (f.find("1024x768") != std::string::npos) {
      file = f;
      break;
    }
  const auto packets = tools::read_avi_video_packets(file);
  const cv::Size size = frame_size(packets[0]);
  for (int view : {0, 1}) {
    const std::string want = loop_trace(packets, size, true, view);
    EXPECT_NE(want.find("move"), std::string::npos) << file;
    EXPECT_EQ(want, loop_trace(packets, size, false, view)) << file << " view " << view;
  }
}

}  // namespace
}  // namespace quorin
