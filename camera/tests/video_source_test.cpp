/*
 * Checks how video sources set up a capture device, step its picture controls, mirror and recolour
 * frames, and end a stream. Most tests hand a fake device over to a WebcamSource and keep a plain
 * pointer to it, through which they queue frames, set properties and read back what was called.
 * The call log belongs to the test and must outlive the source. The last tests use VideoFileSource
 * on a small real video, written before each fixture test and deleted after it.
 */
#include <filesystem>
#include <stdexcept>
#include <string>
#include <unistd.h>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include "camera/video_source.h"
#include "testing/camera_fakes.h"

namespace quorin {
namespace {

using testing::FakeCaptureDevice;
using testing::FakePreviewOutput;
using Call = FakeCaptureDevice::Call;

// A 4 × 2 frame whose columns are told apart by their blue value, with green
// and red fixed so that a channel swap shows.
cv::Mat column_frame() {
  // Blue runs 10, 20, 30, 40 from left to right and both rows are alike, so a mirrored row starts
  // with 40.
  cv::Mat m(2, 4, CV_8UC3);
  for (int r = 0; r < m.rows; ++r)
    for (int c = 0; c < m.cols; ++c) m.at<cv::Vec3b>(r, c) = {uint8_t(10 * (c + 1)), 100, 200};
  return m;
}

// The source owns the device and `device` only looks into it. The log is declared first and so
// destroyed last, after the device that points to it. Moving this object would leave the device
// writing to the old log.
struct SourceWithFake {
  std::vector<Call> log;
  FakeCaptureDevice* device;
  std::unique_ptr<WebcamSource> source;
  explicit SourceWithFake(int fps = 30, bool flip = true) {
    auto dev = std::make_unique<FakeCaptureDevice>();
    device = dev.get();
    source = std::make_unique<WebcamSource>(std::move(dev), 1024, 768, fps, 0, 75, flip);
    // Connected only after the constructor has run, so the capture settings it applies are not in
    // this log.
    device->log = &log;
  }
};

// The eight settings, then the query of the format the camera took and, for MJPG,
// the request to hand the JPEG data through undecoded.
TEST(WebcamSourceTest, AppliesTheEightCaptureSettingsOnceInOrder) {
  struct Case {
    int fps;
    double exposure;
  };
  // The expected exposure is 10000 / fps: 30 gives 333.33 and 60 gives 166.67.
  for (const Case c : {Case{30, 333.3333333333333}, Case{15, 666.6666666666666},
                       Case{60, 166.66666666666666}}) {
    std::vector<Call> log;
    auto dev = std::make_unique<FakeCaptureDevice>();
    // Here the log is connected before the source is built, because the constructor's own calls
    // are what is tested.
    dev->log = &log;
    WebcamSource source(std::move(dev), 640, 480, c.fps);
    // An 's' entry is a write and a 'g' entry a read with the value it returned. The format is
    // read back only after it was written, since the answer decides on the last request.
    const std::vector<Call> expected = {
        {'s', cv::CAP_PROP_FRAME_WIDTH, 640},
        {'s', cv::CAP_PROP_FRAME_HEIGHT, 480},
        {'s', cv::CAP_PROP_GAIN, 0},
        {'s', cv::CAP_PROP_EXPOSURE, c.exposure},
        {'s', cv::CAP_PROP_FOURCC, double(cv::VideoWriter::fourcc('M', 'J', 'P', 'G'))},
        {'s', cv::CAP_PROP_FPS, double(c.fps)},
        {'s', cv::CAP_PROP_AUTO_EXPOSURE, 3},
        {'s', cv::CAP_PROP_FOCUS, 0.29411764705882354},
        {'g', cv::CAP_PROP_FOURCC, double(cv::VideoWriter::fourcc('M', 'J', 'P', 'G'))},
        {'s', cv::CAP_PROP_CONVERT_RGB, 0},
    };
    EXPECT_EQ(log, expected) << "fps " << c.fps;
  }
}

// The exposure is derived by dividing by the frame rate, so the rate has to be checked before
// anything else. The empty log shows that no setting was applied before the throw.
TEST(WebcamSourceTest, RefusesAFrameRateOfZeroOrLessBeforeTouchingTheDevice) {
  for (int fps : {0, -5}) {
    std::vector<Call> log;
    auto dev = std::make_unique<FakeCaptureDevice>();
    dev->log = &log;
    EXPECT_THROW(WebcamSource(std::move(dev), 640, 480, fps), std::invalid_argument);
    EXPECT_TRUE(log.empty());
  }
}

TEST(VideoSourceTest, GainReadsThenWritesEachPropertyAndGammaFallsFasterThanItRises) {
  SourceWithFake s;
  s.device->properties = {{cv::CAP_PROP_GAIN, 10}, {cv::CAP_PROP_BRIGHTNESS, 128},
                          {cv::CAP_PROP_CONTRAST, 32}, {cv::CAP_PROP_GAMMA, 100},
                          {cv::CAP_PROP_BACKLIGHT, 1}};
  s.log.clear();
  s.source->gain(0);
  // Each property is read right before it is written, so the step starts from the device's current
  // value: gain, contrast and gamma fall by 2, brightness and backlight by 1.
  const std::vector<Call> darken = {
      {'g', cv::CAP_PROP_GAIN, 10},      {'s', cv::CAP_PROP_GAIN, 8},
      {'g', cv::CAP_PROP_BRIGHTNESS, 128}, {'s', cv::CAP_PROP_BRIGHTNESS, 127},
      {'g', cv::CAP_PROP_CONTRAST, 32},  {'s', cv::CAP_PROP_CONTRAST, 30},
      {'g', cv::CAP_PROP_GAMMA, 100},    {'s', cv::CAP_PROP_GAMMA, 98},
      {'g', cv::CAP_PROP_BACKLIGHT, 1},  {'s', cv::CAP_PROP_BACKLIGHT, 0},
  };
  EXPECT_EQ(s.log, darken);

  // The same steps upwards, except that gamma rises by only 1: it went from 100 to 98 and comes
  // back to 99, while the others return to where they began.
  s.source->gain(1);
  EXPECT_EQ(s.device->properties[cv::CAP_PROP_GAIN], 10);
  EXPECT_EQ(s.device->properties[cv::CAP_PROP_BRIGHTNESS], 128);
  EXPECT_EQ(s.device->properties[cv::CAP_PROP_CONTRAST], 32);
  EXPECT_EQ(s.device->properties[cv::CAP_PROP_GAMMA], 99);
  EXPECT_EQ(s.device->properties[cv::CAP_PROP_BACKLIGHT], 1);

  s.source->gain(7);  // any direction but 1 darkens
  EXPECT_EQ(s.device->properties[cv::CAP_PROP_GAMMA], 97);

  // With no device, the call must return without trying to read a property.
  VideoSource without_device;
  without_device.gain(1);  // nothing to step
}

TEST(VideoSourceTest, NextFrameMirrorsAndConvertsOnRequest) {
  const cv::Mat raw = column_frame();
  struct Case {
    bool flip, rgb;
  };
  for (const Case c : {Case{false, false}, Case{true, false}, Case{false, true}, Case{true, true}}) {
    SourceWithFake s(30, c.flip);
    s.source->set_to_rgb(c.rgb);
    // The clone keeps the reference intact should the source change the frame in place.
    s.device->frames.push_back(raw.clone());
    auto frame = s.source->next_frame();
    ASSERT_TRUE(frame.has_value());
    ASSERT_EQ(frame->image().size(), raw.size());
    for (int col = 0; col < raw.cols; ++col) {
      // Mirrored and in RGB, column 0 must show raw column 3, (40, 100, 200), with its ends
      // swapped: (200, 100, 40).
      cv::Vec3b want = raw.at<cv::Vec3b>(1, c.flip ? raw.cols - 1 - col : col);
      if (c.rgb) std::swap(want[0], want[2]);
      EXPECT_EQ(frame->image().at<cv::Vec3b>(1, col), want) << "flip " << c.flip << " rgb " << c.rgb;
    }
  }
}

TEST(VideoSourceTest, FramesHandedOutKeepTheirPixelsAcrossLaterReads) {
  SourceWithFake s(30, false);
  s.device->frames.push_back(cv::Mat(2, 2, CV_8UC3, cv::Scalar(1, 1, 1)));
  s.device->frames.push_back(cv::Mat(2, 2, CV_8UC3, cv::Scalar(9, 9, 9)));
  // Copies of a cv::Mat share their pixels, so this one would turn to 9 if the next read wrote
  // into the same buffer. The mirror is off, so no flip can hide that by making a copy.
  const cv::Mat first = s.source->next_frame()->image();
  s.source->next_frame();
  EXPECT_EQ(first.at<cv::Vec3b>(0, 0), cv::Vec3b(1, 1, 1));
}

TEST(VideoSourceTest, EndOfStream) {
  {  // no device at all
    VideoSource source;
    EXPECT_FALSE(source.next_frame().has_value());
  }
  {  // device that did not open: nothing is read
    SourceWithFake s;
    // A frame is queued all the same, so the empty result can only come from the device not being
    // open.
    s.device->opened = false;
    s.device->frames.push_back(column_frame());
    EXPECT_FALSE(s.source->next_frame().has_value());
    EXPECT_EQ(s.device->reads, 0);
  }
  {  // failed read
    SourceWithFake s;
    EXPECT_FALSE(s.source->next_frame().has_value());
  }
  {  // "q" in the preview window ends the stream; the frame read is dropped
    SourceWithFake s;
    auto window = std::make_shared<FakePreviewOutput>();
    // One answer for each call of next_frame. The second frame is read and then discarded, yet the
    // source can be read again afterwards, which gives four reads for two frames.
    window->quit_keys = {false, true, false, true};
    s.source->set_preview_output(window);
    for (int i = 0; i < 4; ++i) s.device->frames.push_back(column_frame());
    EXPECT_TRUE(s.source->next_frame().has_value());
    EXPECT_FALSE(s.source->next_frame().has_value());
    EXPECT_TRUE(s.source->next_frame().has_value());
    EXPECT_FALSE(s.source->next_frame().has_value());
    EXPECT_EQ(s.device->reads, 4);
  }
}

TEST(VideoSourceTest, ShowPresentsInTheWindowAndReleaseClosesIt) {
  bool released = false;
  // The test shares the window with the source, so its counters can still be read once the source
  // is gone.
  auto window = std::make_shared<FakePreviewOutput>();
  {
    SourceWithFake s;
    s.device->released = &released;
    s.source->set_preview_output(window);
    const cv::Mat canvas(4, 4, CV_8UC3);
    s.source->show(canvas, 4, 4);
    s.source->show(canvas, 4, 4);
    EXPECT_TRUE(s.source->window_initialized());
    EXPECT_EQ(window->shows, 2);
    EXPECT_EQ(window->closes, 0);
  }  // the destructor releases
  EXPECT_TRUE(released);
  EXPECT_EQ(window->closes, 1);
}

// A short MJPG file written with OpenCV's own encoder: the left half of every
// frame is blue, the right half red, and a white square marks the frame number.
class VideoFileTest : public ::testing::Test {
 protected:
  static constexpr int kFrames = 5;
  void SetUp() override {
    // The process id keeps test runs at the same time from writing to each other's file.
    path_ = (std::filesystem::temp_directory_path() /
             ("quorin_video_" + std::to_string(::getpid()) + ".avi"))
                .string();
    // The writer is local to SetUp: its destructor finishes the file before a test opens it. A
    // failed ASSERT here keeps the test body from running.
    cv::VideoWriter writer(path_, cv::CAP_OPENCV_MJPEG, cv::VideoWriter::fourcc('M', 'J', 'P', 'G'),
                           10.0, cv::Size(64, 48));
    ASSERT_TRUE(writer.isOpened());
    for (int i = 0; i < kFrames; ++i) {
      cv::Mat f(48, 64, CV_8UC3, cv::Scalar(0, 0, 255));
      f(cv::Rect(0, 0, 32, 48)).setTo(cv::Scalar(255, 0, 0));
      writer.write(f);
    }
  }
  // Removing a file that was never created is not an error, so this also works after a failed
  // SetUp.
  void TearDown() override { std::filesystem::remove(path_); }
  std::string path_;
};

// Both sources read the same file, each with its own position, so the frames of one loop step
// belong together.
TEST_F(VideoFileTest, MirrorsConvertsAndEndsAfterTheLastFrame) {
  VideoFileSource plain(path_, false);
  VideoFileSource mirrored(path_, true);
  mirrored.set_to_rgb(true);
  ASSERT_TRUE(plain.is_open());
  EXPECT_EQ(plain.frame_count(), kFrames);
  EXPECT_EQ(plain.image_size(), std::make_pair(64.0, 48.0));
  EXPECT_NEAR(plain.fps(), 10.0, 1e-9);

  // JPEG is lossy, so each channel may be off by up to 20. The columns tested, 4 and 60, lie well
  // away from the colour edge at 32; mirrored, column 4 is stored column 59.
  auto near = [](cv::Vec3b a, cv::Vec3b b) {
    for (int k = 0; k < 3; ++k)
      if (std::abs(int(a[k]) - int(b[k])) > 20) return false;
    return true;
  };
  for (int i = 0; i < kFrames; ++i) {
    auto a = plain.next_frame();
    auto b = mirrored.next_frame();
    ASSERT_TRUE(a && b) << "frame " << i;
    // As stored, BGR: blue (255, 0, 0) on the left, red (0, 0, 255) on the right.
    EXPECT_TRUE(near(a->image().at<cv::Vec3b>(24, 4), {255, 0, 0}));
    EXPECT_TRUE(near(a->image().at<cv::Vec3b>(24, 60), {0, 0, 255}));
    // Mirrored, RGB: red (255, 0, 0) on the left, blue (0, 0, 255) on the right.
    EXPECT_TRUE(near(b->image().at<cv::Vec3b>(24, 4), {255, 0, 0}));
    EXPECT_TRUE(near(b->image().at<cv::Vec3b>(24, 60), {0, 0, 255}));
  }
  EXPECT_FALSE(plain.next_frame().has_value());
  EXPECT_FALSE(mirrored.next_frame().has_value());
}

// A file that cannot be opened must not throw: it acts like a stream that is already over, with a
// frame count of 0.
TEST(VideoFileSourceTest, MissingFileIsNotOpenAndEndsAtOnce) {
  VideoFileSource source("/nonexistent/quorin.avi");
  EXPECT_FALSE(source.is_open());
  EXPECT_FALSE(source.next_frame().has_value());
  EXPECT_EQ(source.frame_count(), 0);
}

}  // namespace
}  // namespace quorin
