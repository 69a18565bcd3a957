// The whole program on a private X server with a camera that goes wrong and
// comes right again: refused by its permissions, unplugged while Quorin runs,
// and a face that leaves the picture. Each is said on screen, shown by the
// corner icon's picture, and ends by itself, with the pointer following the
// head again. The camera is the preloaded stand-in of testing/fake_v4l2.cpp on
// an ordinary file, fed with the frames of a shared video.
#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/videoio.hpp>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "testing/process.h"
#include "testing/temp_dir.h"
#include "testing/xvfb.h"

// Last: Xlib's macros clash with other headers.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using quorin::testing::read_file;
using quorin::testing::wait_for;

constexpr uid_t kNobody = 65534;

// The synthetic head (1024 x 768, 30 fps: still, moving, back), as the camera's
// JPEG frames; `grey` frames without a face stand after its first second.
bool write_frames(const fs::path& path, int grey) {
  const fs::path video = fs::path(QUORIN_SHARED_DIR) / "testdata" / "videos" / "synthetic_headmotion_1024x768.mp4";
  cv::VideoCapture in(video.string());
  std::ofstream out(path, std::ios::binary);
  const auto put = [&out](const cv::Mat& f) {
    std::vector<unsigned char> jpeg;
    cv::imencode(".jpg", f, jpeg);
    const std::uint32_t n = static_cast<std::uint32_t>(jpeg.size());
    const unsigned char len[4] = {static_cast<unsigned char>(n), static_cast<unsigned char>(n >> 8),
                                  static_cast<unsigned char>(n >> 16), static_cast<unsigned char>(n >> 24)};
    out.write(reinterpret_cast<const char*>(len), 4);
    out.write(reinterpret_cast<const char*>(jpeg.data()), static_cast<std::streamsize>(n));
  };
  int count = 0;
  for (cv::Mat f; in.read(f); ++count) {
    if (count == 30)
      for (int i = 0; i < grey; ++i) put(cv::Mat(f.size(), CV_8UC3, cv::Scalar(128, 128, 128)));
    put(f);
  }
  return count == 300 && out.good();
}

class CameraTrouble : public ::testing::Test {
 protected:
  void SetUp() override {
    const fs::path video = fs::path(QUORIN_SHARED_DIR) / "testdata" / "videos";
    if (!fs::exists(video / "synthetic_headmotion_1024x768.mp4")) GTEST_SKIP() << "shared test data not found at " << video;
    std::string error;
    if (!xvfb_.start(error)) GTEST_SKIP() << error;
    display_ = XOpenDisplay(xvfb_.display().c_str());
    ASSERT_NE(display_, nullptr);
    // Set up already: the set-up window stays away.
    fs::create_directories(dir_ / "home" / ".config" / "lumivex");
    std::ofstream(dir_ / "home" / ".config" / "lumivex" / "config.conf") << "[Setup]\ndone = true\n";
    fs::create_directories(dir_ / "dev");
  }
  void TearDown() override {
    quorin_.kill_now();
    if (display_) XCloseDisplay(display_);
  }

  fs::path node() const { return dir_ / "dev" / "video0"; }
  void plug_in(mode_t mode) {
    std::ofstream(node()) << "";
    ::chmod(node().c_str(), mode);
  }

  // Quorin on the stand-in camera; as the unprivileged user `as` when given.
  bool start(int grey_frames, std::optional<uid_t> as = std::nullopt) {
    if (!write_frames(dir_ / "frames", grey_frames)) return false;
    std::vector<std::string> argv{QUORIN_BINARY};
    if (as) {
      for (const fs::path& p : fs::recursive_directory_iterator(dir_)) ::chown(p.c_str(), *as, *as);
      ::chown(dir_.c_str(), *as, *as);
      argv.insert(argv.begin(), {"setpriv", "--reuid=" + std::to_string(*as), "--regid=" + std::to_string(*as),
                                 "--clear-groups", "--"});
    }
    const std::map<std::string, std::string> env{
        {"HOME", (dir_ / "home").string()},
        {"DISPLAY", xvfb_.display()},
        {"QT_QPA_PLATFORM", "xcb"},
        {"ASAN_OPTIONS", "detect_leaks=0:verify_asan_link_order=0"},
        {"LD_PRELOAD", QUORIN_FAKE_V4L2},
        {"QUORIN_DEV_DIR", (dir_ / "dev").string()},
        {"QUORIN_FAKE_CAMERA", node().string()},
        {"QUORIN_FAKE_CAMERA_FRAMES", (dir_ / "frames").string()},
        {"QUORIN_FAKE_CAMERA_SIZE", "1024x768"},
        {"QUORIN_FAKE_CAMERA_FPS", "30"}};
    return quorin_.start(argv, {.set = env, .unset = {"XDG_SESSION_TYPE", "XDG_SESSION_DESKTOP", "XDG_RUNTIME_DIR"}},
                         (dir_ / "quorin.out").string(), (dir_ / "quorin.err").string());
  }

  // Whether a window titled `text` (a note or a feedback window) is on screen.
  bool showing(const std::string& text) {
    return quorin::testing::shell_output("DISPLAY=" + xvfb_.display() + " xwininfo -root -tree")
               .find("\"" + text + "\"") != std::string::npos;
  }
  bool wait_showing(const std::string& text, bool shown = true) {
    return !wait_for([&] { return showing(text) == shown ? "yes" : ""; }, 60s).empty();
  }
  std::pair<int, int> pointer() {
    Window root, child;
    int x = 0, y = 0, wx, wy;
    unsigned mask;
    XQueryPointer(display_, DefaultRootWindow(display_), &root, &child, &x, &y, &wx, &wy, &mask);
    return {x, y};
  }
  // The head moves the pointer within a few seconds.
  bool pointer_moves() {
    const auto from = pointer();
    return !wait_for([&] { return pointer() != from ? "moved" : ""; }, 20s).empty();
  }
  // The pixels of the icon in the top-right corner (the tray's stand-in here).
  std::vector<unsigned long> corner_picture() {
    std::vector<unsigned long> px;
    XImage* im = XGetImage(display_, DefaultRootWindow(display_), 1920 - 32, 0, 32, 32, AllPlanes, ZPixmap);
    if (!im) return px;
    for (int y = 0; y < 32; ++y)
      for (int x = 0; x < 32; ++x) px.push_back(XGetPixel(im, x, y));
    XDestroyImage(im);
    return px;
  }
  // Waits until the corner shows a picture other than `than`, and gives it.
  std::vector<unsigned long> picture_other_than(const std::vector<unsigned long>& than) {
    std::vector<unsigned long> now;
    wait_for([&] { return (now = corner_picture()) != than ? "changed" : ""; }, 20s);
    return now;
  }
  bool picture_back_to(const std::vector<unsigned long>& picture) {
    return !wait_for([&] { return corner_picture() == picture ? "back" : ""; }, 20s).empty();
  }
  // Tracking: "Ready" shown, the corner icon up, the pointer moving; the
  // corner's picture then.
  std::vector<unsigned long> tracking() {
    EXPECT_TRUE(wait_showing("Ready")) << err();
    EXPECT_TRUE(wait_showing("Accessibility Program")) << err();
    EXPECT_TRUE(pointer_moves()) << err();
    std::this_thread::sleep_for(500ms);  // the picture follows four times a second
    return corner_picture();
  }
  std::string err() { return read_file(dir_ / "quorin.err"); }

  quorin::testing::Xvfb xvfb_;
  Display* display_ = nullptr;
  const quorin::testing::TempDir tmp_{"camera-e2e"};
  const fs::path dir_ = tmp_.path();
  quorin::testing::Child quorin_;
};

// Unplugged while tracking, and plugged in again.
TEST_F(CameraTrouble, ALostCameraIsSaidAndTrackingResumesWhenItIsBack) {
  plug_in(0666);
  ASSERT_TRUE(start(0));
  const auto tracking_picture = tracking();

  fs::remove(node());
  EXPECT_TRUE(wait_showing("No camera found")) << err();
  const auto waiting_picture = picture_other_than(tracking_picture);
  EXPECT_NE(waiting_picture, tracking_picture);
  const std::string line = "quorin: camera " + node().string() + ": not found (No such file or directory); ";
  EXPECT_NE(err().find(line), std::string::npos) << err();

  plug_in(0666);
  EXPECT_TRUE(wait_showing("No camera found", false)) << err();
  EXPECT_TRUE(wait_showing("Ready")) << err();
  EXPECT_TRUE(pointer_moves()) << err();
  EXPECT_TRUE(picture_back_to(tracking_picture));
  EXPECT_TRUE(quorin_.running());
}

// A camera the user may not open (EACCES) at start, then given to them.
TEST_F(CameraTrouble, ARefusedCameraIsSaidAndTrackingStartsWhenAccessIsGiven) {
  // Root opens any file: the program then runs as an unprivileged user.
  std::optional<uid_t> as;
  if (::geteuid() == 0) {
    if (quorin::testing::shell_output("command -v setpriv").empty()) GTEST_SKIP() << "setpriv is missing";
    as = kNobody;
  }
  plug_in(0000);
  ASSERT_TRUE(start(0, as));
  EXPECT_TRUE(wait_showing("No permission to use the camera")) << err();
  EXPECT_NE(err().find("quorin: camera " + node().string()), std::string::npos) << err();
  EXPECT_TRUE(wait_showing("Accessibility Program")) << err();
  std::this_thread::sleep_for(500ms);
  const auto refused_picture = corner_picture();
  EXPECT_EQ(pointer(), std::make_pair(960, 540));

  ::chmod(node().c_str(), 0666);
  EXPECT_TRUE(wait_showing("No permission to use the camera", false)) << err();
  const auto tracking_picture = tracking();
  EXPECT_NE(tracking_picture, refused_picture);
  EXPECT_TRUE(quorin_.running());
}

// The face leaves the picture for three seconds (after the head's first still
// second), and comes back.
TEST_F(CameraTrouble, AMissingFaceIsSaidAndTrackingResumesWhenItIsBack) {
  plug_in(0666);
  ASSERT_TRUE(start(90));
  EXPECT_TRUE(wait_showing("Ready")) << err();
  EXPECT_TRUE(wait_showing("No face in view")) << err();
  EXPECT_TRUE(wait_showing("Accessibility Program")) << err();
  std::this_thread::sleep_for(500ms);
  const auto no_face_picture = corner_picture();
  EXPECT_TRUE(wait_showing("No face in view", false)) << err();
  EXPECT_TRUE(pointer_moves()) << err();
  EXPECT_NE(picture_other_than(no_face_picture), no_face_picture);
}

}  // namespace
