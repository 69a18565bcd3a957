// The settings window and the processing loop together: a rest of the pointer
// (moved through XTest alone) on a control of the window reaches the running
// loop at its next frame. The set-up's choice of camera, likewise, reopens the
// camera while the loop runs, and the set-up's picture is the new camera's.
#include <gtest/gtest.h>

#include <QLabel>
#include <atomic>
#include <filesystem>
#include <mutex>
#include <thread>

#include "core/processing_loop.h"
#include "core/setup_sample.h"
#include "settings/config_file.h"
#include "testing/camera_fakes.h"
#include "testing/engine_fakes.h"
#include "testing/fakes.h"
#include "testing/temp_dir.h"
#include "ui/controls.h"
#include "ui/settings_window.h"
#include "ui/setup_window.h"
#include "ui/tests/ui_display.h"

namespace quorin {
namespace {

using namespace std::chrono_literals;

// The loop as the program runs it while a window is open: a camera of still
// frames, a face engine at a camera's pace, the options record in a mailbox.
class SettingsLive : public testing::TempHome {
 protected:
  static Args quiet() {
    Args a;
    a.autoBrightness = false;
    return a;
  }
  static std::unique_ptr<testing::FakeCaptureDevice> camera() {
    auto dev = std::make_unique<testing::FakeCaptureDevice>();
    for (int i = 0; i < 3000; ++i) dev->frames.push_back(cv::Mat(48, 64, CV_8UC3, cv::Scalar(40, 80, 120)));
    return dev;
  }
  void SetUp() override {
    TempHome::SetUp();
    init_tracker_state(state_, args_);
    state_.shared.running = true;
    loop_.options = &mailbox_;
    loop_.open_model = [] {
      return std::make_unique<testing::ScriptedFaceMesh>([](const facemesh::ImageView&) {
        std::this_thread::sleep_for(4ms);  // a camera's pace, roughly
        return testing::uniform_face();
      });
    };
    loop_.face_frame = [](const LandmarkArray&, const FrameTiming&) {};
  }
  // Runs the loop in a thread of its own until the guard given back is gone
  // (before what the test's own callbacks read).
  struct Running {
    SettingsLive& f;
    ~Running() { f.stop(); }
  };
  [[nodiscard]] Running start() {
    processing_ = std::thread([this] { mediapipe_processing(loop_); });
    return Running{*this};
  }
  void stop() {
    state_.shared.running = false;
    if (processing_.joinable()) processing_.join();
  }

  const Args args_ = quiet();
  StandaloneGestureState state_;
  WebcamSource source_{camera(), 64, 48, 30, 0, 75, false};
  testing::FakeDesktop desktop_;
  OptionsMailbox mailbox_{args_};
  ProcessingLoop loop_{state_, args_, source_, desktop_, desktop_};
  std::thread processing_;
};

TEST_F(SettingsLive, ARestInTheWindowReachesTheLoopAtItsNextFrame) {
  ui::test::Display display;
  QUORIN_START_DISPLAY(display, true);

  LiveView live;
  loop_.live_view = &live;
  std::mutex m;
  std::vector<bool> stored_by_end;  // per frame: the mailbox held view 2 when it ended
  std::vector<long long> previews;
  long long frame = 0;
  loop_.preview = [&](cv::Mat&, const LandmarkArray&) {
    std::lock_guard l(m);
    previews.push_back(frame);
  };
  loop_.on_frame = [&](const FrameReport& r) {
    std::lock_guard l(m);
    stored_by_end.push_back(mailbox_.latest()->view == 2);
    frame = r.index + 1;
  };
  const Running running = start();

  ui::SettingsContext ctx;
  ctx.options = &mailbox_;
  ctx.live = &live;
  ui::install_settings_window(ctx);
  ui::set_rest_time(500ms);
  ui::show_settings_window();
  QWidget* w = ui::settings_window();
  ASSERT_NE(w, nullptr);
  w->move(100, 60);
  ASSERT_TRUE(ui::test::wait_exposed(*w));
  auto rest = [&](const QString& text) {
    for (ui::RestButton* b : w->findChildren<ui::RestButton*>())
      if (b->text() == text && b->isVisible()) {
        EXPECT_TRUE(ui::test::rest_until_clicked(*b)) << text.toStdString();
        return;
      }
    ADD_FAILURE() << "no button " << text.toStdString();
  };
  rest("Camera");
  EXPECT_TRUE(live.picture_wanted.load());
  // "On" of the preview window's row: the last "On" of the Camera section.
  ui::RestButton* on = nullptr;
  for (ui::RestButton* b : w->findChildren<ui::RestButton*>())
    if (b->text() == "On" && b->isVisible()) on = b;
  ASSERT_NE(on, nullptr);
  ASSERT_TRUE(ui::test::rest_until_clicked(*on));
  ui::test::spin_until([&] {
    std::lock_guard l(m);
    return previews.size() > 10u;
  }, 5000);
  stop();
  delete w;

  ASSERT_EQ(mailbox_.latest()->view, 2);
  std::lock_guard l(m);
  ASSERT_FALSE(previews.empty());
  const auto first_stored = std::find(stored_by_end.begin(), stored_by_end.end(), true) - stored_by_end.begin();
  // The frame during which (or after which) the record was posted is followed
  // by the first frame with the preview; none came before the record did.
  EXPECT_LE(previews.front(), first_stored + 1);
  EXPECT_TRUE(stored_by_end.at(static_cast<std::size_t>(previews.front())));
  EXPECT_GT(previews.size(), 10u);
}

TEST_F(SettingsLive, TheCameraChosenInTheSetUpIsReopenedAtOnceAndItsPictureShown) {
  ui::test::Display display;
  QUORIN_START_DISPLAY(display, true);

  ui::SetupFeed feed;
  std::mutex m;
  std::vector<int> reopened;  // the webcamid of each reopening
  loop_.reopen_camera = [&](const Args& a) {
    std::lock_guard l(m);
    reopened.push_back(a.webcamid);
    return true;
  };
  // As the program hands the set-up its samples.
  loop_.on_picture = [&](CameraFrame& frame, const LandmarkArray* landmarks, double frame_time) {
    if (!feed.wanted()) return;
    frame.require_all();
    const cv::Mat& image = frame.image();
    feed.push(landmarks ? setup_sample(*landmarks, image, frame_time)
                        : setup_sample_without_face(image, frame_time),
              setup_picture(image));
  };
  const Running running = start();

  ui::SetupContext ctx;
  ctx.feed = &feed;
  ctx.mailbox = &mailbox_;
  ctx.options = args_;
  ctx.settings_file = home_ / ".config/lumivex/config.conf";
  std::filesystem::create_directories(ctx.settings_file.parent_path());
  ctx.cameras = {"/dev/video0", "/dev/video2"};
  ctx.camera_ids = {0, 2};
  ui::set_setup_context(ctx);
  ui::show_setup_window();
  ui::SetupWindow* w = ui::open_setup_window();
  ASSERT_NE(w, nullptr);
  ASSERT_TRUE(ui::test::wait_exposed(*w));
  for (int i = 0; i < 100 && feed.picture().empty(); ++i) ui::test::spin(20);
  ASSERT_FALSE(feed.picture().empty()) << "no picture from the first camera";
  ASSERT_NE(w->button("/dev/video2"), nullptr);
  w->button("/dev/video2")->click();
  // The new record reaches the loop at its next frame, which reopens the camera.
  for (int i = 0; i < 100; ++i) {
    {
      std::lock_guard l(m);
      if (!reopened.empty()) break;
    }
    ui::test::spin(20);
  }
  EXPECT_EQ(mailbox_.latest()->webcamid, 2);
  {
    std::lock_guard l(m);
    EXPECT_EQ(reopened, std::vector<int>{2});
  }
  EXPECT_EQ(SettingsFile(ctx.settings_file).get("webcamid"), "2");
  // The picture is the new stream's, and the page says the camera is in use.
  for (int i = 0; i < 100 && feed.picture().empty(); ++i) ui::test::spin(20);
  EXPECT_FALSE(feed.picture().empty()) << "no picture after the camera was changed";
  bool said = false;
  for (const QLabel* l : w->findChildren<QLabel*>())
    said = said || l->text().startsWith("Now in use: /dev/video2");
  EXPECT_TRUE(said);
  // Choosing it again changes nothing.
  w->button("/dev/video2")->click();
  ui::test::spin(200);
  std::lock_guard l(m);
  EXPECT_EQ(reopened.size(), 1u);
  w->close();
  ui::test::spin(50);
  ui::set_setup_context({});
}

}  // namespace
}  // namespace quorin
