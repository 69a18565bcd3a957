// The whole program on a private X server with a camera that goes wrong and
// comes right again: refused by its permissions, unplugged while Quorin runs,
// and a face that leaves the picture. Each is said on screen, shown by the
// corner icon's picture, and ends by itself, with the pointer following the
// head again. And a pause with the pucker off, ended by the eyes alone. The camera is the preloaded stand-in of testing/fake_v4l2.cpp on
// an ordinary file, fed with the frames of a shared video.
#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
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

// Every frame of a shared video.
std::vector<cv::Mat> video_frames(const std::string& name) {
  cv::VideoCapture in((fs::path(QUORIN_SHARED_DIR) / "testdata" / "videos" / name).string());
  std::vector<cv::Mat> frames;
  for (cv::Mat f; in.read(f);) frames.push_back(f.clone());
  return frames;
}

// `frames` as the stand-in camera's JPEG frames.
bool write_frames(const fs::path& path, const std::vector<cv::Mat>& frames) {
  std::ofstream out(path, std::ios::binary);
  for (const cv::Mat& f : frames) {
    std::vector<unsigned char> jpeg;
    if (!cv::imencode(".jpg", f, jpeg)) return false;
    const std::uint32_t n = static_cast<std::uint32_t>(jpeg.size());
    const unsigned char len[4] = {static_cast<unsigned char>(n), static_cast<unsigned char>(n >> 8),
                                  static_cast<unsigned char>(n >> 16), static_cast<unsigned char>(n >> 24)};
    out.write(reinterpret_cast<const char*>(len), 4);
    out.write(reinterpret_cast<const char*>(jpeg.data()), static_cast<std::streamsize>(n));
  }
  return !frames.empty() && out.good();
}

// The synthetic head (1024 x 768, 30 fps: still for a second, moving, back);
// `grey` frames without a face stand after its first second.
std::vector<cv::Mat> head_frames(int grey) {
  std::vector<cv::Mat> frames = video_frames("synthetic_headmotion_1024x768.mp4");
  if (frames.size() != 300) return {};
  frames.insert(frames.begin() + 30, std::size_t(grey), cv::Mat(frames[0].size(), CV_8UC3, cv::Scalar(128, 128, 128)));
  return frames;
}

class CameraTrouble : public ::testing::Test {
 protected:
  void SetUp() override {
    const fs::path video = fs::path(QUORIN_SHARED_DIR) / "testdata" / "videos";
    for (const char* name :
         {"synthetic_headmotion_1024x768.mp4", "studio_man_slow_blinks.mp4", "webcam_woman_glasses_winks.mp4"})
      if (!fs::exists(video / name)) GTEST_SKIP() << "shared test data not found at " << video / name;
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
  bool start(const std::vector<cv::Mat>& frames, std::optional<uid_t> as = std::nullopt,
             const std::vector<std::string>& args = {}) {
    if (!write_frames(dir_ / "frames", frames)) return false;
    std::vector<std::string> argv{QUORIN_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    if (as) {
      for (const fs::path& p : fs::recursive_directory_iterator(dir_)) ::chown(p.c_str(), *as, *as);
      ::chown(dir_.c_str(), *as, *as);
      argv = quorin::testing::as_user(*as, argv);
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
        {"QUORIN_FAKE_CAMERA_SIZE", std::to_string(frames[0].cols) + "x" + std::to_string(frames[0].rows)},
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
  bool buttons_up() {
    Window root, child;
    int x, y, wx, wy;
    unsigned mask = ~0u;
    XQueryPointer(display_, DefaultRootWindow(display_), &root, &child, &x, &y, &wx, &wy, &mask);
    return (mask & (Button1Mask | Button2Mask | Button3Mask)) == 0;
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
  ASSERT_TRUE(start(head_frames(0)));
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

// Unplugged while a wink holds a button (the winks video, whose image-left eye
// holds the right button about frame 240): no frame comes any more to end the
// wink, and the button is let go at once.
TEST_F(CameraTrouble, ACameraLostWhileAWinkHoldsAButtonLetsItGo) {
  plug_in(0666);
  ASSERT_TRUE(start(video_frames("webcam_woman_glasses_winks.mp4")));
  ASSERT_TRUE(wait_showing("Ready")) << err();
  ASSERT_FALSE(wait_for([&] { return buttons_up() ? "" : "held"; }, 30s).empty()) << "no wink held a button\n"
                                                                                   << err();
  fs::remove(node());
  EXPECT_FALSE(wait_for([&] { return buttons_up() ? "up" : ""; }, 5s).empty()) << "the button stayed down";
  EXPECT_TRUE(wait_showing("No camera found")) << err();
  EXPECT_TRUE(buttons_up());
  EXPECT_TRUE(quorin_.running());
}

// A camera the user may not open (EACCES) at start, then given to them.
TEST_F(CameraTrouble, ARefusedCameraIsSaidAndTrackingStartsWhenAccessIsGiven) {
  // Root opens any file: the program then runs as an unprivileged user.
  std::optional<uid_t> as;
  if (::geteuid() == 0) {
    if (quorin::testing::shell_output("command -v setpriv").empty()) GTEST_SKIP() << "setpriv is missing";
    if (!quorin::testing::user_reaches(kNobody, QUORIN_BINARY, {QUORIN_FAKE_V4L2}))
      GTEST_SKIP() << "the unprivileged user cannot reach " << QUORIN_BINARY << " (a build tree in a private folder)";
    as = kNobody;
  }
  plug_in(0000);
  ASSERT_TRUE(start(head_frames(0), as));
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
  ASSERT_TRUE(start(head_frames(90)));
  EXPECT_TRUE(wait_showing("Ready")) << err();
  EXPECT_TRUE(wait_showing("No face in view")) << err();
  EXPECT_TRUE(wait_showing("Accessibility Program")) << err();
  std::this_thread::sleep_for(500ms);
  const auto no_face_picture = corner_picture();
  EXPECT_TRUE(wait_showing("No face in view", false)) << err();
  EXPECT_TRUE(pointer_moves()) << err();
  EXPECT_NE(picture_other_than(no_face_picture), no_face_picture);
}

// The face leaves the picture while a wink holds a button (the winks video cut
// at its frame 245, in the wink, by two seconds without a face): by the time
// the note says the face is out of view the button has been let go.
TEST_F(CameraTrouble, AFaceLostWhileAWinkHoldsAButtonLetsItGo) {
  std::vector<cv::Mat> frames = video_frames("webcam_woman_glasses_winks.mp4");
  ASSERT_GT(frames.size(), 300u);
  frames.insert(frames.begin() + 246, 75, cv::Mat(frames[0].size(), CV_8UC3, cv::Scalar(128, 128, 128)));
  plug_in(0666);
  ASSERT_TRUE(start(frames));
  ASSERT_TRUE(wait_showing("Ready")) << err();
  ASSERT_FALSE(wait_for([&] { return buttons_up() ? "" : "held"; }, 30s).empty()) << "no wink held a button\n"
                                                                                   << err();
  EXPECT_TRUE(wait_showing("No face in view")) << err();
  EXPECT_TRUE(buttons_up()) << "the button stayed down without a face";
}

// With the pucker switched off, the strip's Pause is undone by both eyes held
// closed for 2 s. The camera sends the slow blinks video (30 fps): eyes open
// (its frames 0-81 forwards and back, 5.5 s), closing (82-85), its closed
// frames 86-92 back and forth for 2.5 s, opening (93-130), then the head held
// aside, which moves the pointer once the pause is over.
TEST_F(CameraTrouble, APauseFromTheStripEndsWithALongClosureWithThePuckerOff) {
  if (quorin::testing::shell_output("command -v xdotool").empty()) GTEST_SKIP() << "xdotool is missing";
  const std::vector<cv::Mat> video = video_frames("studio_man_slow_blinks.mp4");
  ASSERT_GT(video.size(), 130u);
  std::vector<cv::Mat> frames;
  const auto add = [&](int first, int last) {
    for (int i = first;; i += first <= last ? 1 : -1) {
      frames.push_back(video[i]);
      if (i == last) break;
    }
  };
  add(0, 81), add(80, 1), add(0, 85);
  const std::size_t closed_from = frames.size();
  while (frames.size() < closed_from + 75) add(86, 92), add(91, 87);
  frames.resize(closed_from + 75);
  add(93, 130);
  cv::Mat aside;
  const cv::Mat move = (cv::Mat_<double>(2, 3) << 1, 0, 80, 0, 1, 0);
  cv::warpAffine(video[130], aside, move, video[130].size(), cv::INTER_LINEAR, cv::BORDER_REPLICATE);
  frames.insert(frames.end(), 90, aside);

  plug_in(0666);
  ASSERT_TRUE(start(frames, std::nullopt, {"--enableKiss", "false", "--dwellClick", "800"}));
  EXPECT_TRUE(wait_showing("Ready")) << err();
  const std::string strip = wait_for([] { return quorin::testing::first_window("--name '^Click type$'"); }, 20s);
  ASSERT_FALSE(strip.empty()) << err();
  // "Pause", the fifth of the strip's buttons of 54 pixels, from 825 at the top.
  quorin::testing::shell_output("DISPLAY=" + xvfb_.display() + " xdotool mousemove 1068 27 click 1");
  const std::string paused = "Paused: close your eyes 2 s to resume";
  EXPECT_TRUE(wait_showing(paused)) << err();
  const auto at_pause = pointer();
  EXPECT_TRUE(wait_showing(paused, false)) << err();
  EXPECT_TRUE(pointer_moves()) << err();
  EXPECT_NE(pointer(), at_pause);
  EXPECT_TRUE(buttons_up());
  EXPECT_TRUE(quorin_.running());
}

}  // namespace
