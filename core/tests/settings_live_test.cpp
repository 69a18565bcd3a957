// The settings window and the processing loop together: a rest of the pointer
// (moved through XTest alone) on a control of the window reaches the running
// loop at its next frame.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "core/processing_loop.h"
#include "testing/camera_fakes.h"
#include "testing/engine_fakes.h"
#include "testing/fakes.h"
#include "testing/temp_dir.h"
#include "ui/controls.h"
#include "ui/settings_window.h"
#include "ui/tests/ui_display.h"

namespace quorin {
namespace {

using namespace std::chrono_literals;

class SettingsLive : public testing::TempHome {};

TEST_F(SettingsLive, ARestInTheWindowReachesTheLoopAtItsNextFrame) {
  ui::test::Display display;
  QUORIN_START_DISPLAY(display, true);

  Args args;
  args.autoBrightness = false;
  StandaloneGestureState state;
  init_tracker_state(state, args);
  state.shared.running = true;
  auto dev = std::make_unique<testing::FakeCaptureDevice>();
  for (int i = 0; i < 3000; ++i) dev->frames.push_back(cv::Mat(2, 2, CV_8UC3, cv::Scalar(1, 1, 2)));
  WebcamSource source(std::move(dev), 2, 2, 30, 0, 75, false);
  testing::FakeDesktop desktop;
  OptionsMailbox mailbox(args);
  LiveView live;
  ProcessingLoop loop{state, args, source, desktop, desktop};
  loop.options = &mailbox;
  loop.live_view = &live;
  loop.open_model = [] {
    return std::make_unique<testing::ScriptedFaceMesh>([](const facemesh::ImageView&) {
      std::this_thread::sleep_for(4ms);  // a camera's pace, roughly
      return testing::uniform_face();
    });
  };
  loop.face_frame = [](const LandmarkArray&, const FrameTiming&) {};
  std::mutex m;
  std::vector<bool> stored_by_end;  // per frame: the mailbox held view 2 when it ended
  std::vector<long long> previews;
  long long frame = 0;
  loop.preview = [&](cv::Mat&, const LandmarkArray&) {
    std::lock_guard l(m);
    previews.push_back(frame);
  };
  loop.on_frame = [&](const FrameReport& r) {
    std::lock_guard l(m);
    stored_by_end.push_back(mailbox.latest()->view == 2);
    frame = r.index + 1;
  };
  std::thread processing([&] { mediapipe_processing(loop); });
  struct Stop {
    GestureState& s;
    std::thread& t;
    ~Stop() {
      s.shared.running = false;
      if (t.joinable()) t.join();
    }
  } stop{state, processing};

  ui::SettingsContext ctx;
  ctx.options = &mailbox;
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
  ui::test::spin(300);
  state.shared.running = false;
  processing.join();
  delete w;

  ASSERT_EQ(mailbox.latest()->view, 2);
  std::lock_guard l(m);
  ASSERT_FALSE(previews.empty());
  const auto first_stored = std::find(stored_by_end.begin(), stored_by_end.end(), true) - stored_by_end.begin();
  // The frame during which (or after which) the record was posted is followed
  // by the first frame with the preview; none came before the record did.
  EXPECT_LE(previews.front(), first_stored + 1);
  EXPECT_TRUE(stored_by_end.at(static_cast<std::size_t>(previews.front())));
  EXPECT_GT(previews.size(), 10u);
}

}  // namespace
}  // namespace quorin
