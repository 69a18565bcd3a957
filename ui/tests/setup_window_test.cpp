// The set-up window under a 1920 x 1080 X server: each step skipped (the first
// by a rest of the pointer moved through XTest alone, the others by a click),
// its controls' sizes, and a second start that does not show it.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QPushButton>
#include <QImage>
#include <QMessageBox>
#include <atomic>
#include <QLabel>
#include <QMouseEvent>
#include <QWindow>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>

#include "desktop/tray_icon.h"
#include "settings/config_file.h"
#include "testing/temp_dir.h"
#include "ui/setup_window.h"
#include "ui/tests/ui_display.h"

namespace quorin::ui {
namespace {

namespace fs = std::filesystem;

class SetupWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const std::string why = test::start_display(d_); !why.empty()) GTEST_SKIP() << why;
    ctx_.feed = &feed_;
    ctx_.settings_file = settings_;
    ctx_.start_at_login = [this](bool on) {
      login_ = on;
      return true;
    };
    set_setup_context(ctx_);
  }
  // Opens the set-up with the context as the test changed it.
  SetupWindow* open_with(const SetupContext& ctx) {
    set_setup_context(ctx);
    show_setup_window();
    SetupWindow* w = open_setup_window();
    if (w && !test::wait_exposed(*w)) return nullptr;
    return w;
  }
  void TearDown() override {
    if (SetupWindow* w = open_setup_window()) w->close();
    if (d_.app) test::spin(50);
  }

  test::Display d_;
  testing::TempDir tmp_{"setup-window"};
  fs::path settings_ = tmp_.path() / "config.conf";
  SetupFeed feed_;
  std::optional<bool> login_;
  SetupContext ctx_;
};

// Two cameras offered on the first step; the one chosen is stored.
void offer_two_cameras(SetupContext& ctx) {
  ctx.cameras = {"0: Integrated Camera", "2: USB Camera"};
  ctx.camera_ids = {0, 2};
}

TEST_F(SetupWindowTest, EveryStepIsSkippedAndTheNextStartDoesNotShowIt) {
  ASSERT_TRUE(setup_wanted(settings_));  // no settings file
  show_setup_window();
  SetupWindow* w = open_setup_window();
  ASSERT_NE(w, nullptr);
  ASSERT_TRUE(test::wait_exposed(*w));
  std::vector<SetupStep> seen{w->step()};
  QObject::connect(w, &SetupWindow::stepChanged, [&seen](SetupStep s) { seen.push_back(s); });

  // Every control is large: at least 48 pixels high, its text at least 16.
  for (QAbstractButton* b : w->findChildren<QAbstractButton*>()) {
    if (!b->isVisible()) continue;
    EXPECT_GE(b->height(), 48) << b->text().toStdString();
    EXPECT_GE(b->font().pixelSize(), 16) << b->text().toStdString();
  }

  // A rest on Skip, the pointer moved by XTest alone.
  test::move_onto(*w->skip_button());
  for (int i = 0; i < 60 && w->step() == SetupStep::Camera; ++i) test::spin(50);
  ASSERT_EQ(w->step(), SetupStep::Neutral);
  test::move_pointer(5, 5);
  // The others by a click (a wink).
  for (const SetupStep s : {SetupStep::Neutral, SetupStep::Range, SetupStep::Clicks, SetupStep::Practice}) {
    ASSERT_EQ(w->step(), s);
    w->skip_button()->click();
  }
  ASSERT_EQ(w->step(), SetupStep::StartAtLogin);
  // Start at login is offered, on unless changed; Skip leaves it as it is.
  ASSERT_NE(w->button("On"), nullptr);
  w->skip_button()->click();
  test::spin(50);
  EXPECT_EQ(open_setup_window(), nullptr);
  EXPECT_EQ(seen, (std::vector<SetupStep>{SetupStep::Camera, SetupStep::Neutral, SetupStep::Range, SetupStep::Clicks,
                                          SetupStep::Practice, SetupStep::StartAtLogin}));
  EXPECT_EQ(login_, std::nullopt);
  EXPECT_FALSE(feed_.wanted());
  // Nothing measured, nothing stored but the mark that the set-up ran.
  EXPECT_EQ(testing::read_file(settings_), "[Setup]\ndone = true\n\n");
  EXPECT_FALSE(setup_wanted(settings_));
}

TEST_F(SetupWindowTest, StartAtLoginIsOneRestAwayAndAGestureNotMadeIsSwitchedOff) {
  show_setup_window();
  SetupWindow* w = open_setup_window();
  ASSERT_NE(w, nullptr);
  ASSERT_TRUE(test::wait_exposed(*w));
  for (int i = 0; i < 3; ++i) w->skip_button()->click();
  ASSERT_EQ(w->step(), SetupStep::Clicks);
  // The user cannot wink the left eye: switched off, dwell clicking offered.
  ASSERT_NE(w->button("I cannot do this"), nullptr);
  w->button("I cannot do this")->click();
  // The right eye and the pucker not made in time (no frames with a face).
  SetupSample s;
  s.face = true;
  s.left_eye = s.right_eye = 0.3;
  s.mouth = 0.5;
  for (double t = 0; t < 3 * (kGestureSeconds + kBlinkSeconds); t += 0.5) {
    s.time = t;
    feed_.push(s, {});
    w->poll();
  }
  ASSERT_EQ(w->next_button()->text(), "Store") << w->instruction().toStdString();
  EXPECT_NE(w->instruction().indexOf("Switched off"), -1) << w->instruction().toStdString();
  ASSERT_NE(w->button("Try: rest here"), nullptr) << "no dwell time to try";
  w->next_button()->click();
  const SettingsFile stored(settings_);
  EXPECT_EQ(stored.get("enablelefteye"), "false");
  EXPECT_EQ(stored.get("enablerighteye"), "false");
  EXPECT_EQ(stored.get("enablekiss"), "false");
  EXPECT_EQ(stored.get("dwellclick"), "1000");

  ASSERT_EQ(w->step(), SetupStep::Practice);
  w->skip_button()->click();
  ASSERT_EQ(w->step(), SetupStep::StartAtLogin);
  ASSERT_NE(w->button("Off"), nullptr);
  test::spin(200);  // laid out
  test::move_onto(*w->button("Off"));
  for (int i = 0; i < 60 && !(w->button("Off") && w->button("Off")->isChecked()); ++i) test::spin(50);
  w->next_button()->click();
  EXPECT_EQ(login_, std::optional<bool>(false));
}

// With a profile in use what the set-up stores goes to that profile's
// section, as the settings window's changes do; Default is left as it was.
TEST_F(SetupWindowTest, WhatIsStoredGoesToTheProfileInUse) {
  {
    SettingsFile f(settings_);
    ASSERT_TRUE(f.set("webcamid", "0"));
    ASSERT_TRUE(f.set("webcamid", "0", "Profile Work"));
  }
  offer_two_cameras(ctx_);
  ctx_.profile = "Work";
  SetupWindow* w = open_with(ctx_);
  ASSERT_NE(w, nullptr);
  ASSERT_NE(w->button("2: USB Camera"), nullptr);
  w->button("2: USB Camera")->click();
  w->skip_button()->click();
  ASSERT_EQ(w->step(), SetupStep::Neutral);
  // The settings window chose Default meanwhile: from now on it is Default's.
  set_setup_profile("Default");
  for (int i = 0; i < 2; ++i) w->skip_button()->click();
  ASSERT_EQ(w->step(), SetupStep::Clicks);
  for (std::size_t i = 0; i < std::size(kClickTasks); ++i) w->button("I cannot do this")->click();
  ASSERT_EQ(w->next_button()->text(), "Store") << w->instruction().toStdString();
  w->next_button()->click();
  const SettingsFile stored(settings_);
  EXPECT_EQ(stored.get("webcamid", "Profile Work"), "2");
  EXPECT_EQ(stored.get("webcamid"), "0");
  EXPECT_EQ(stored.get("enablelefteye", "Profile Work"), std::nullopt);
  EXPECT_EQ(stored.get("enablelefteye"), "false");
}

// Opened after the options changed, the set-up builds on the newest record,
// not on the options of the start.
TEST_F(SetupWindowTest, TheNewestRecordIsTheOneBuiltOn) {
  Args start;
  start.webcamid = 0;
  start.dwellClick = 0;
  OptionsMailbox mailbox(start);
  offer_two_cameras(ctx_);
  ctx_.options = start;
  ctx_.mailbox = &mailbox;
  set_setup_context(ctx_);
  Args later = start;
  later.webcamid = 2;
  later.dwellClick = 700;
  mailbox.post(later);
  SetupWindow* w = open_with(ctx_);
  ASSERT_NE(w, nullptr);
  ASSERT_NE(w->button("2: USB Camera"), nullptr);
  EXPECT_TRUE(w->button("2: USB Camera")->isChecked());
  EXPECT_FALSE(w->button("0: Integrated Camera")->isChecked());
  for (int i = 0; i < 3; ++i) w->skip_button()->click();
  ASSERT_EQ(w->step(), SetupStep::Clicks);
  for (std::size_t i = 0; i < std::size(kClickTasks); ++i) w->button("I cannot do this")->click();
  ASSERT_EQ(w->next_button()->text(), "Store") << w->instruction().toStdString();
  w->next_button()->click();
  EXPECT_EQ(SettingsFile(settings_).get("dwellclick"), "700");
  EXPECT_EQ(mailbox.latest()->dwellClick, 700);
  EXPECT_EQ(mailbox.latest()->webcamid, 2);
}

// The pixels of the camera step's picture that are not the grey of the
// camera's own picture: the face's box drawn over it.
int drawn_pixels(const SetupWindow& w) {
  for (const QLabel* l : w.findChildren<QLabel*>()) {
    const QPixmap p = l->pixmap();
    if (p.isNull()) continue;
    const QImage image = p.toImage();
    int drawn = 0;
    for (int y = 0; y < image.height(); ++y)
      for (int x = 0; x < image.width(); ++x) drawn += image.pixel(x, y) != qRgb(128, 128, 128);
    return drawn;
  }
  return -1;
}

// The face's box handed over is drawn only when its corners are numbers in
// or near the picture.
TEST_F(SetupWindowTest, TheFaceBoxIsDrawnOnlyWhenItsCornersAreSound) {
  SetupWindow* w = open_with(ctx_);
  ASSERT_NE(w, nullptr);
  ASSERT_EQ(w->step(), SetupStep::Camera);
  const double nan = std::nan(""), inf = std::numeric_limits<double>::infinity();
  const struct {
    FaceBox box;
    bool drawn;
  } cases[] = {
      {{0.25, 0.25, 0.75, 0.75}, true},
      {{-0.1, 0.2, 0.6, 1.1}, true},  // partly outside the picture
      {{0.25, 0.25, nan, 0.75}, false},
      {{0.25, inf, 0.75, 0.75}, false},
      {{-1e300, 0.25, 0.75, 0.75}, false},
      {{0.25, 0.25, 0.75, 1e12}, false},
      {{0.75, 0.25, 0.25, 0.75}, false},  // corners the wrong way round
  };
  for (const auto& c : cases) {
    SetupSample s;
    s.face = true;
    s.box = c.box;
    feed_.push(s, cv::Mat(240, 320, CV_8UC3, cv::Scalar(128, 128, 128)));
    w->poll();
    const int drawn = drawn_pixels(*w);
    ASSERT_GE(drawn, 0) << "no picture";
    EXPECT_EQ(drawn > 0, c.drawn) << c.box.x0 << " " << c.box.y0 << " " << c.box.x1 << " " << c.box.y1;
  }
}

// The rest time follows the record in force: the dwell time the set-up lets
// the user try holds only while it is tried, and closing the set-up leaves
// the user's dwell time in use.
TEST_F(SetupWindowTest, TheRestTimeIsTheRecordsWhateverTheSetUpDid) {
  Args start;
  start.dwellClick = 900;
  OptionsMailbox mailbox(start);
  follow_options(&mailbox);
  ctx_.mailbox = &mailbox;
  SetupWindow* w = open_with(ctx_);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(rest_time(), std::chrono::milliseconds(900));
  w->skip_button()->click();
  EXPECT_EQ(rest_time(), std::chrono::milliseconds(900));
  for (int i = 0; i < 2; ++i) w->skip_button()->click();
  ASSERT_EQ(w->step(), SetupStep::Clicks);
  for (std::size_t i = 0; i < std::size(kClickTasks); ++i) w->button("I cannot do this")->click();
  ASSERT_NE(w->button("+"), nullptr);
  w->button("+")->click();
  EXPECT_EQ(rest_time(), std::chrono::milliseconds(1000));  // tried
  Args later = start;
  later.dwellClick = 1500;
  mailbox.post(later);  // the settings window changed it meanwhile
  w->close();
  test::spin(50);
  ASSERT_EQ(open_setup_window(), nullptr);
  EXPECT_EQ(rest_time(), std::chrono::milliseconds(1500));
  EXPECT_TRUE(dwell_clicking());
  mailbox.post(start);
  EXPECT_EQ(rest_time(), std::chrono::milliseconds(900));
  follow_options(nullptr);
}

// How much of the question box the screen shows: the share of its own
// picture's sampled pixels that the screenshot has in its place.
double shown_share(const QImage& shot, QWidget& box) {
  const QImage own = box.grab().toImage().convertToFormat(QImage::Format_RGB32);
  const QPoint at = box.mapToGlobal(QPoint(0, 0));
  int same = 0, all = 0;
  for (int y = 4; y < own.height() - 4; y += 5)
    for (int x = 4; x < own.width() - 4; x += 5) {
      ++all;
      same += (shot.pixel(at.x() + x, at.y() + y) & 0xffffff) == (own.pixel(x, y) & 0xffffff);
    }
  return all ? double(same) / all : 0.0;
}

// The set-up window, large and centred, never covers an exit question: not
// when the user clicks it (the window manager raises what is clicked), nor
// when it is opened again, while the question is open. Read from the screen.
TEST(SetupAndQuestions, TheExitQuestionStaysAboveTheSetUp) {
  test::Display d;
  QUORIN_START_DISPLAY(d, true);
  SetupFeed feed;
  testing::TempDir tmp("setup-questions");
  SetupContext ctx;
  ctx.feed = &feed;
  ctx.settings_file = tmp.path() / "config.conf";
  set_setup_context(ctx);
  std::atomic<bool> running{true};
  TrayIcon tray(QIcon(), running);
  tray.on_question_areas = [](std::vector<ScreenRect> areas) { setup_make_way_for_questions(!areas.empty()); };
  show_setup_window();
  SetupWindow* w = open_setup_window();
  ASSERT_NE(w, nullptr);
  ASSERT_TRUE(test::wait_exposed(*w));
  tray.show_exit_confirmation();
  ASSERT_EQ(tray.open_questions().size(), 1u);
  QMessageBox* box = tray.open_questions().front();
  ASSERT_TRUE(test::wait_exposed(*box));
  ASSERT_TRUE(w->frameGeometry().contains(box->frameGeometry())) << "the set-up would not cover the question";

  // A click on the set-up beside the question, then the set-up opened again.
  const QPoint beside = w->mapToGlobal(QPoint(w->width() / 2, w->height() / 8));
  testing::shell_output("xdotool mousemove " + std::to_string(beside.x()) + " " + std::to_string(beside.y()) +
                        " click 1");
  test::spin(500);
  show_setup_window();
  test::spin(500);
  const std::string file = (tmp.path() / "setup-and-question.png").string();
  const char* dir = std::getenv("QUORIN_SHOTS_DIR");
  const std::string kept = dir && *dir ? std::string(dir) + "/setup-and-question.png" : file;
  testing::shell_output("import -window root '" + kept + "' 2>/dev/null");
  const QImage shot(QString::fromStdString(kept));
  ASSERT_FALSE(shot.isNull()) << "no screenshot";
  EXPECT_GT(shown_share(shot, *box), 0.9) << "the question is covered: " << kept;

  // The question answered: the set-up is on top again.
  box->button(QMessageBox::No)->click();
  test::spin(300);
  EXPECT_TRUE(w->windowHandle()->flags().testFlag(Qt::WindowStaysOnTopHint));
  w->close();
  test::spin(100);
}

// The set-up offers the cameras the settings window offers: named, without a
// camera's metadata node.
TEST(SetupCameras, AreTheSettingsWindowsCameras) {
  testing::TempDir tmp("setup-cameras");
  const fs::path v4l = tmp.path() / "v4l";
  fs::create_directories(v4l / "video0");
  fs::create_directories(v4l / "video2");
  fs::create_directories(v4l / "video3");
  std::ofstream(v4l / "video0/name") << "Integrated Camera\n";
  std::ofstream(v4l / "video2/name") << "USB Camera\n";
  std::ofstream(v4l / "video3/name") << "USB Camera\n";
  std::ofstream(v4l / "video3/index") << "1\n";
  SetupContext ctx;
  ctx.cameras = {"/dev/video9"};
  ctx.camera_ids = {9};
  find_setup_cameras(ctx, v4l.string());
  EXPECT_EQ(ctx.cameras, (std::vector<std::string>{"0: Integrated Camera", "2: USB Camera"}));
  EXPECT_EQ(ctx.camera_ids, (std::vector<int>{0, 2}));
}

// A press and a release of the left button at `at` in `w`, with a move between.
void press_release(QWidget* w, QPoint at, QPoint to) {
  QMouseEvent press(QEvent::MouseButtonPress, at, w->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(w, &press);
  QMouseEvent move(QEvent::MouseMove, to, w->mapToGlobal(to), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(w, &move);
  QMouseEvent release(QEvent::MouseButtonRelease, to, w->mapToGlobal(to), Qt::LeftButton, Qt::NoButton,
                      Qt::NoModifier);
  QApplication::sendEvent(w, &release);
}

// Practice: three targets clicked in turn and the square dragged into its box;
// a click beside a target is a miss, and a miss offers the clicks step again.
TEST_F(SetupWindowTest, PracticeCountsHitsAndAMissOffersTheClicksAgain) {
  show_setup_window();
  SetupWindow* w = open_setup_window();
  ASSERT_NE(w, nullptr);
  ASSERT_TRUE(test::wait_exposed(*w));
  for (int i = 0; i < 4; ++i) w->skip_button()->click();
  ASSERT_EQ(w->step(), SetupStep::Practice);
  test::spin(100);
  QWidget* area = w->practice_area();
  ASSERT_NE(area, nullptr);
  const int W = area->width(), H = area->height();
  press_release(area, {W / 2, H / 2}, {W / 2, H / 2});  // beside the first target: a miss
  for (const QPoint at : {QPoint(W / 6, H / 4), QPoint(W / 2, H * 3 / 4), QPoint(W * 5 / 6, H / 4)})
    press_release(area, at, at);
  EXPECT_EQ(w->button("Repeat the clicks"), nullptr);  // not before the drag
  press_release(area, {W / 6, H * 3 / 4}, {W * 5 / 6, H * 3 / 4});
  ASSERT_NE(w->button("Repeat the clicks"), nullptr) << w->instruction().toStdString();
  EXPECT_NE(w->instruction().indexOf("1 miss"), -1) << w->instruction().toStdString();
  w->button("Repeat the clicks")->click();
  EXPECT_EQ(w->step(), SetupStep::Clicks);
}

}  // namespace
}  // namespace quorin::ui
