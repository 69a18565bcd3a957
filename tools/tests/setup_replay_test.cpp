// The set-up window driven through its steps by shared clips, replayed through
// the program's own processing loop: the frames' samples are made as the
// program makes them (core/setup_sample.h) and handed over through the feed;
// the neutral pose, the range and the clicks are measured from the clips and the
// values stored in a settings file. Needs the shared clips and the landmark model.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>

#include "core/processing_loop.h"
#include "core/setup_sample.h"
#include "camera/video_source.h"
#include "settings/calibration.h"
#include "settings/config_file.h"
#include "testing/fakes.h"
#include "testing/process.h"
#include "testing/temp_dir.h"
#include "ui/setup_window.h"

namespace quorin {
namespace {

namespace fs = std::filesystem;

fs::path clip(const std::string& name) { return fs::path(QUORIN_SHARED_DIR) / "testdata/videos" / name; }

QApplication& app() {
  static QApplication* instance = [] {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);  // xcb on a display, for pictures of a real screen
    static int argc = 1;
    static char name[] = "setup_replay_tests";
    static char* argv[] = {name, nullptr};
    return new QApplication(argc, argv);
  }();
  return *instance;
}

// What the neutral step hands the processing loop, as the program wires it:
// the pose the window posts, the step's samples, and on the first frame with a
// face after the post, the neutral pose in force (at speed 1) and that frame's
// own head values.
struct NeutralWatch {
  NeutralPoseRequest request;
  std::optional<std::array<double, 2>> posted;
  std::vector<ui::SetupSample> step_samples;
  std::optional<std::array<double, 2>> in_force, next_frame;
};

// Plays `name` through the processing loop as the program runs it, handing each
// frame's sample to `feed` on the clip's own clock, from `start` seconds on;
// `window` takes the samples as they come. Returns the time after the clip.
double play(const std::string& name, ui::SetupFeed& feed, ui::SetupWindow& window, double start,
            NeutralWatch* neutral = nullptr) {
  Args args;
  StandaloneGestureState state;
  init_tracker_state(state, args);
  state.shared.screen_width = 1920;
  state.shared.screen_height = 1080;
  state.shared.running = true;
  testing::FakeDesktop desktop(960, 540, 1920, 1080);
  VideoFileSource source(clip(name).string(), /*flip=*/true);
  double fps = source.fps();
  if (!(fps > 0.0 && fps < 1000.0)) fps = 30.0;
  long long reads = 0;
  ProcessingLoop loop{state, args, source, desktop, desktop};
  loop.clock = [&] { return start + static_cast<double>(reads++) / fps; };
  if (neutral) loop.neutral_pose = &neutral->request;
  loop.on_picture = [&](CameraFrame& frame, const LandmarkArray* landmarks, double frame_time) {
    if (!feed.wanted()) return;
    frame.require_all();
    const cv::Mat& image = frame.image();
    const ui::SetupSample sample = landmarks ? setup_sample(*landmarks, image, frame_time)
                                             : setup_sample_without_face(image, frame_time);
    if (neutral && neutral->posted && !neutral->in_force && landmarks && state.head.zeroPointX2 && state.head.zeroPointY2) {
      neutral->in_force = {*state.head.zeroPointX2 / args.mouseSpeedX, *state.head.zeroPointY2 / args.mouseSpeedY};
      neutral->next_frame = {sample.head_x, sample.head_y};
    }
    if (neutral && window.step() == ui::SetupStep::Neutral) neutral->step_samples.push_back(sample);
    feed.push(sample, setup_picture(image));
    window.poll();
  };
  mediapipe_processing(loop);
  return start + static_cast<double>(reads) / fps;
}

// With QUORIN_SETUP_SHOTS set to a folder, the window's picture at each step
// goes there (the user guide's pictures): on an X display (QT_QPA_PLATFORM=xcb)
// the screen's own picture cut to the window, otherwise the window's drawing.
void shot(ui::SetupWindow& w, const std::string& name) {
  const char* dir = std::getenv("QUORIN_SETUP_SHOTS");
  if (!dir || !*dir) return;
  const fs::path file = fs::path(dir) / ("setup-" + name + ".png");
  QElapsedTimer painted;
  painted.start();
  while (painted.elapsed() < 300) QApplication::processEvents();
  if (QGuiApplication::platformName() != "xcb") {
    w.grab().save(QString::fromStdString(file.string()));
    return;
  }
  const QRect r = w.frameGeometry();
  testing::shell_output("import -window root -crop " + std::to_string(r.width()) + "x" + std::to_string(r.height()) +
                        "+" + std::to_string(r.x()) + "+" + std::to_string(r.y()) + " +repage '" + file.string() +
                        "'");
}

class SetupReplay : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"synthetic_headmotion_1024x768.mp4", "webcam_woman_glasses_winks.mp4",
                             "studio_woman_pucker.mp4", "studio_man_slow_blinks.mp4"})
      if (!fs::exists(clip(name))) GTEST_SKIP() << "shared test clip missing: " << clip(name);
    app();
    ui::SetupContext ctx;
    ctx.feed = &feed_;
    ctx.set_neutral = [this](std::array<double, 2> pose) {
      EXPECT_FALSE(neutral_.posted) << "a second neutral pose";
      neutral_.posted = pose;
      neutral_.request.post(pose);
    };
    ctx.settings_file = settings_;
    ctx.cameras = {"/dev/video0", "/dev/video2"};  // two found: the camera step offers both
    ctx.camera_ids = {0, 2};
    ctx.start_at_login = [this](bool on) {
      login_ = on;
      return true;
    };
    ui::set_setup_context(ctx);
  }
  void TearDown() override {
    if (ui::SetupWindow* w = ui::open_setup_window()) w->close();
    QApplication::processEvents();
  }

  testing::TempDir tmp_{"setup-replay"};
  fs::path settings_ = tmp_.path() / "config.conf";
  ui::SetupFeed feed_;
  NeutralWatch neutral_;
  std::optional<bool> login_;
  std::string read_file_text() const { return testing::read_file(settings_); }
};

TEST_F(SetupReplay, ClipsGoThroughEveryStepAndTheMeasuresAreStored) {
  EXPECT_TRUE(ui::setup_wanted(settings_));
  ui::show_setup_window();
  ui::SetupWindow* w = ui::open_setup_window();
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->windowTitle(), "Quorin set-up");
  EXPECT_TRUE(feed_.wanted());

  // Camera: the picture comes; the face is well in view.
  double t = play("synthetic_headmotion_1024x768.mp4", feed_, *w, 0.0);
  ASSERT_EQ(w->step(), ui::SetupStep::Camera);
  EXPECT_FALSE(feed_.picture().empty());
  EXPECT_TRUE(feed_.latest().face);
  EXPECT_TRUE(ui::camera_advice(feed_.latest()).empty());
  w->poll();
  shot(*w, "1-camera");
  w->next_button()->click();
  shot(*w, "2-neutral");

  // Neutral pose from the clip's still start, then the range from its motion:
  // the head moves round the middle, to every side (played twice).
  ASSERT_EQ(w->step(), ui::SetupStep::Neutral);
  t = play("synthetic_headmotion_1024x768.mp4", feed_, *w, t, &neutral_);
  ASSERT_EQ(w->step(), ui::SetupStep::Range);
  // The neutral pose is the mean of the step's last second (the clip's head is
  // still there), and the loop holds it from the next frame on, not that
  // frame's own pose.
  ASSERT_TRUE(neutral_.posted);
  ASSERT_FALSE(neutral_.step_samples.empty());
  {
    const std::vector<ui::SetupSample>& f = neutral_.step_samples;
    double x = 0.0, y = 0.0;
    std::size_t n = 0;
    // Back from the last frame to the first one a second or more before it.
    for (std::size_t i = f.size(); i-- > 0;) {
      x += f[i].head_x;
      y += f[i].head_y;
      ++n;
      if (f.back().time - f[i].time >= ui::kNeutralSeconds) break;
    }
    ASSERT_GE(n, 10u);
    EXPECT_NEAR((*neutral_.posted)[0], x / n, 1e-12);
    EXPECT_NEAR((*neutral_.posted)[1], y / n, 1e-12);
  }
  ASSERT_TRUE(neutral_.in_force);
  EXPECT_NEAR((*neutral_.in_force)[0], (*neutral_.posted)[0], 1e-12);
  EXPECT_NEAR((*neutral_.in_force)[1], (*neutral_.posted)[1], 1e-12);
  EXPECT_NE(*neutral_.in_force, *neutral_.next_frame);
  shot(*w, "3-range");
  t = play("synthetic_headmotion_1024x768.mp4", feed_, *w, t);
  t = play("synthetic_headmotion_1024x768.mp4", feed_, *w, t);
  ASSERT_TRUE(w->found_speeds()) << w->instruction().toStdString();
  const ui::Speeds speeds = *w->found_speeds();
  // Shown before it is stored.
  EXPECT_NE(w->instruction().indexOf(QString::number(speeds.x)), -1) << w->instruction().toStdString();
  EXPECT_FALSE(SettingsFile(settings_).get("mousespeedx"));
  shot(*w, "3-range-result");
  // The clip moves its head by a few per cent of the frame: faster than the
  // default would be, within the limits.
  EXPECT_GE(speeds.x, ui::kMinSpeed);
  EXPECT_LE(speeds.x, ui::kMaxSpeed);
  w->next_button()->click();
  EXPECT_EQ(SettingsFile(settings_).get("mousespeedx"), std::to_string(speeds.x));
  EXPECT_EQ(SettingsFile(settings_).get("mousespeedy"), std::to_string(speeds.y));

  // Clicks: the winks clip has one wink of each eye: played twice it has two.
  ASSERT_EQ(w->step(), ui::SetupStep::Clicks);
  shot(*w, "4-clicks");
  for (int i = 0; i < 2; ++i) t = play("webcam_woman_glasses_winks.mp4", feed_, *w, t);
  for (int i = 0; i < 2 && w->instruction().startsWith("Wink your right"); ++i)
    t = play("webcam_woman_glasses_winks.mp4", feed_, *w, t);
  ASSERT_TRUE(w->instruction().startsWith("Pucker")) << w->instruction().toStdString();
  for (int i = 0; i < 2 && w->instruction().startsWith("Pucker"); ++i)
    t = play("studio_woman_pucker.mp4", feed_, *w, t);
  ASSERT_TRUE(w->instruction().startsWith("Blink")) << w->instruction().toStdString();
  t = play("studio_man_slow_blinks.mp4", feed_, *w, t);
  ASSERT_EQ(w->next_button()->text(), "Store") << w->instruction().toStdString();
  shot(*w, "4-clicks-result");
  w->next_button()->click();
  std::ostringstream said;
  const Calibration stored = read_calibration(SettingsFile(settings_), said);
  EXPECT_EQ(said.str(), "");
  ASSERT_TRUE(stored.left_eye && stored.right_eye) << read_file_text();
  EXPECT_LT(stored.left_eye->closed, stored.left_eye->open * 0.6);
  ASSERT_TRUE(stored.mouth && stored.pucker) << read_file_text();
  EXPECT_LT(stored.pucker->width, stored.mouth->width);
  for (const char* key : {"enablelefteye", "enablerighteye", "enablekiss"})
    EXPECT_EQ(SettingsFile(settings_).get(key), "true") << key;

  // Practice and start at login: skipped by a rest on Skip (here its click).
  ASSERT_EQ(w->step(), ui::SetupStep::Practice);
  shot(*w, "5-practice");
  w->skip_button()->click();
  ASSERT_EQ(w->step(), ui::SetupStep::StartAtLogin);
  shot(*w, "6-login");
  w->next_button()->click();
  EXPECT_EQ(login_, std::optional<bool>(true));  // on unless changed
  QApplication::processEvents();
  EXPECT_EQ(ui::open_setup_window(), nullptr);
  EXPECT_FALSE(feed_.wanted());
  // The next start does not show it.
  EXPECT_FALSE(ui::setup_wanted(settings_));
  if (const char* dir = std::getenv("QUORIN_SETUP_SHOTS"))
    fs::copy_file(settings_, fs::path(dir) / "setup-stored.conf", fs::copy_options::overwrite_existing);
}

}  // namespace
}  // namespace quorin
