// The settings window under a 1920 x 1080 X server with openbox, driven by
// pointer moves alone (XTest through xdotool): a rest opens a section, a rest
// on + changes the stored value and posts a new record, profiles are made,
// chosen and removed, and every control measures at least 48 pixels with text
// of 16. With QUORIN_SHOTS_DIR set, each section is saved there as a picture
// (the user guide's docs/settings-*.png are these, cropped to the window:
// `convert SHOT -crop 1335x895+97+38 +repage`), with the real quorin-check's
// lines where QUORIN_SHOTS_CHECK names it.
#include <gtest/gtest.h>

#include <QLabel>
#include <QImage>
#include <QLineEdit>
#include <cstdlib>
#include <fstream>

#include "settings/config_file.h"
#include "settings/profiles.h"
#include "testing/temp_dir.h"
#include "ui/controls.h"
#include "ui/settings_window.h"
#include "ui/setup_window.h"
#include "ui/tests/ui_display.h"

namespace quorin::ui {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

RestButton* button(QWidget& w, const QString& text) {
  for (RestButton* b : w.findChildren<RestButton*>())
    if (b->text() == text && b->isVisible()) return b;
  return nullptr;
}

// Rests the pointer on the visible button with that text until it acts.
void rest_on(QWidget& w, const QString& text) {
  RestButton* b = button(w, text);
  ASSERT_NE(b, nullptr) << text.toStdString();
  ASSERT_TRUE(test::rest_until_clicked(*b)) << text.toStdString();
}

Stepper* stepper(QWidget& w, const QString& name) {
  for (Stepper* s : w.findChildren<Stepper*>())
    if (s->name() == name) return s;
  return nullptr;
}

void shot(const std::string& name) {
  const char* dir = std::getenv("QUORIN_SHOTS_DIR");
  if (!dir || !*dir) return;
  test::spin(300);
  testing::shell_output("import -window root '" + std::string(dir) + "/" + name + ".png'");
}

class SettingsWindowTest : public testing::TempHome {
 protected:
  void SetUp() override {
    TempHome::SetUp();
    QUORIN_START_DISPLAY(d_, true);
    SettingsContext ctx;
    ctx.options = &mailbox_;
    ctx.live = &live_;
    ctx.sysfs_video_dir = (tmp_ / "v4l").string();
    fs::create_directories(tmp_ / "v4l/video0");
    fs::create_directories(tmp_ / "v4l/video2");
    std::ofstream(tmp_ / "v4l/video0/name") << "Integrated Camera\n";
    std::ofstream(tmp_ / "v4l/video2/name") << "USB Camera\n";
    fs::create_directories(tmp_ / "v4l/video3");  // the USB camera's metadata node
    std::ofstream(tmp_ / "v4l/video3/name") << "USB Camera\n";
    std::ofstream(tmp_ / "v4l/video3/index") << "1\n";
    // Pictures for the guide show the real check where one is named.
    const char* real_check = std::getenv("QUORIN_SHOTS_CHECK");
    real_check_ = real_check && *real_check;
    ctx.check_program = real_check_ ? real_check : (tmp_ / "check").string();
    std::ofstream(tmp_ / "check") << "#!/bin/sh\necho 'ok   display: X11 on :1'\necho 'ok   camera: /dev/video0'\n";
    fs::permissions(tmp_ / "check", fs::perms::owner_all);
    ctx.autostart_program = QUORIN_AUTOSTART;
    ctx.on_preview_asked = [this] { ++preview_asked_; };
    ::unsetenv("XDG_CONFIG_HOME");
    install_settings_window(ctx);
    set_rest_time(500ms);
    show_settings_window();
    window_ = settings_window();
    ASSERT_NE(window_, nullptr);
    window_->move(100, 60);
    ASSERT_TRUE(test::wait_exposed(*window_));
  }
  void TearDown() override {
    delete settings_window();
    TempHome::TearDown();
  }
  std::string stored(std::string_view key, std::string_view section = "General") {
    SettingsFile f(home_ / ".config/lumivex/config.conf");
    return f.get(key, section).value_or("");
  }

  test::Display d_;
  testing::TempDir tmp_{"settings-window"};
  OptionsMailbox mailbox_{Args{}};
  LiveView live_;
  QWidget* window_ = nullptr;
  bool real_check_ = false;
  int preview_asked_ = 0;
};

TEST_F(SettingsWindowTest, EveryControlMeasuresAtLeast48PixelsWithTextOf16) {
  EXPECT_EQ(window_->windowTitle(), "Quorin settings");
  int buttons = 0;
  for (const QString section : {"Pointer", "Clicks", "Camera", "Start", "Check"}) {
    rest_on(*window_, section);
    for (RestButton* b : window_->findChildren<RestButton*>()) {
      if (!b->isVisible()) continue;
      ++buttons;
      EXPECT_GE(b->height(), 48) << section.toStdString() << ": " << b->text().toStdString();
      EXPECT_GE(b->width(), 48) << section.toStdString() << ": " << b->text().toStdString();
      EXPECT_GE(b->font().pixelSize(), 16) << b->text().toStdString();
      EXPECT_EQ(b->focusPolicy(), Qt::NoFocus) << b->text().toStdString();
    }
    for (QLabel* l : window_->findChildren<QLabel*>())
      if (l->isVisible() && !l->text().isEmpty()) EXPECT_GE(l->font().pixelSize(), 16) << l->text().toStdString();
  }
  EXPECT_GT(buttons, 40);
  const RestButton* plus = button(*window_, "Check what Quorin needs");
  ASSERT_NE(plus, nullptr);
  std::cout << "window " << window_->width() << "x" << window_->height() << "; smallest control height "
            << [&] {
                 int h = 1000;
                 for (RestButton* b : window_->findChildren<RestButton*>()) h = std::min(h, b->height());
                 return h;
               }()
            << " px" << std::endl;
}

TEST_F(SettingsWindowTest, RestsAloneChangeOptionsLiveAndStoreThem) {
  // Pointer: + on "Speed across".
  rest_on(*window_, "Pointer");
  shot("settings-pointer");
  ASSERT_NE(stepper(*window_, "Speed across"), nullptr);
  auto* plus = stepper(*window_, "Speed across")->plus();
  ASSERT_TRUE(test::rest_until_clicked(*plus));
  EXPECT_EQ(mailbox_.latest()->mouseSpeedX, 45);
  EXPECT_EQ(stored("mousespeedx"), "45");

  // What the processing thread would publish: measures and a picture.
  auto snap = std::make_shared<LiveSnapshot>();
  snap->offset_known = true;
  snap->offsetX = 5.5;
  snap->offsetY = -1.2;
  snap->rightEye = {true, true, 0.95, 0.7};
  snap->leftEye = {true, true, 0.42, 0.7};
  snap->mouth = {true, true, 1.02, 0.7};
  auto pic = std::make_shared<LivePicture>();
  const QImage face(QString(QUORIN_SHARED_DIR) + "/testdata/images/frames/grid_bbaf2n_f030_eyes_open.png");
  const QImage small = (face.isNull() ? QImage(320, 240, QImage::Format_RGB888) : face)
                           .scaled(320, 240, Qt::IgnoreAspectRatio)
                           .convertToFormat(QImage::Format_RGB888);
  pic->width = small.width();
  pic->height = small.height();
  for (int y = 0; y < small.height(); ++y)
    pic->rgb.insert(pic->rgb.end(), small.constScanLine(y), small.constScanLine(y) + small.width() * 3);
  pic->boxX = 110;
  pic->boxY = 50;
  pic->boxW = 100;
  pic->boxH = 120;
  snap->picture = pic;
  live_.publish(snap);
  test::spin(300);
  shot("settings-pointer-live");

  // Clicks: the adaptive mode, the left eye off, dwell up one step.
  rest_on(*window_, "Clicks");
  shot("settings-clicks");
  rest_on(*window_, "adaptive");
  EXPECT_EQ(mailbox_.latest()->gestureMode, "adaptive");
  EXPECT_EQ(stored("gesturemode"), "adaptive");

  // Camera: the second camera found, a size and a rate.
  rest_on(*window_, "Camera");
  shot("settings-camera");
  EXPECT_EQ(button(*window_, "3: USB Camera"), nullptr);
  rest_on(*window_, "2: USB Camera");
  rest_on(*window_, "1280 x 720");
  EXPECT_EQ(mailbox_.latest()->webcamid, 2);
  EXPECT_EQ(mailbox_.latest()->webcamx, 1280);
  EXPECT_EQ(mailbox_.latest()->webcamy, 720);
  EXPECT_EQ(stored("webcamy"), "720");
  EXPECT_TRUE(live_.picture_wanted.load());

  // Check: the lines of the check program, in the window.
  rest_on(*window_, "Check");
  rest_on(*window_, "Check what Quorin needs");
  const auto said = [&](const char* text) {
    for (QLabel* l : window_->findChildren<QLabel*>())
      if (l->text().contains(text)) return true;
    return false;
  };
  EXPECT_TRUE(test::spin_until([&] { return !said("Checking ..."); }, 30000));
  if (!real_check_) EXPECT_TRUE(said("camera: /dev/video0"));
  shot("settings-check");
  EXPECT_FALSE(live_.picture_wanted.load());
}

TEST_F(SettingsWindowTest, ProfilesAreMadeChosenAndRemovedByRests) {
  std::filesystem::create_directories(home_ / ".config/lumivex");
  std::ofstream(home_ / ".config/lumivex/config.conf") << "[General]\nfps = 25\n\n[Profile Broken]\nfps = x\n\n";
  rest_on(*window_, "Start");
  shot("settings-start");
  bool reported = false;
  for (QLabel* l : window_->findChildren<QLabel*>()) reported = reported || l->text().contains("[Profile Broken] is damaged");
  EXPECT_TRUE(reported);
  EXPECT_EQ(button(*window_, "Broken"), nullptr);

  // A bad name is refused and said.
  auto* name = window_->findChild<QLineEdit*>();
  ASSERT_NE(name, nullptr);
  name->setText("no/slash");
  rest_on(*window_, "New profile");
  EXPECT_EQ(stored("current", "Profiles"), "");
  // The name offered needs no typing.
  name->clear();
  rest_on(*window_, "Clicks");
  rest_on(*window_, "Start");
  EXPECT_EQ(name->text(), "Profile 1");
  rest_on(*window_, "New profile");
  EXPECT_EQ(stored("current", "Profiles"), "Profile 1");
  EXPECT_EQ(stored("fps", "Profile Profile 1"), "30");  // what was in use when it was made

  // A change goes to the profile in use; Default keeps its own.
  rest_on(*window_, "Pointer");
  ASSERT_NE(stepper(*window_, "Speed across"), nullptr);
  auto* plus = stepper(*window_, "Speed across")->plus();
  ASSERT_TRUE(test::rest_until_clicked(*plus));
  EXPECT_EQ(stored("mousespeedx", "Profile Profile 1"), "45");
  EXPECT_EQ(stored("mousespeedx"), "");
  rest_on(*window_, "Start");
  rest_on(*window_, "Default");
  EXPECT_EQ(stored("current", "Profiles"), "Default");
  EXPECT_EQ(mailbox_.latest()->mouseSpeedX, 40);
  EXPECT_EQ(mailbox_.latest()->fps, 25);
  rest_on(*window_, "Profile 1");
  EXPECT_EQ(mailbox_.latest()->mouseSpeedX, 45);
  rest_on(*window_, "Remove this profile");
  EXPECT_EQ(stored("current", "Profiles"), "Default");
  EXPECT_EQ(stored("mousespeedx", "Profile Profile 1"), "");
  EXPECT_EQ(mailbox_.latest()->mouseSpeedX, 40);
}

// A record posted by someone else (the set-up) is shown, and the window's
// next change is made over it rather than over the values it showed before.
TEST_F(SettingsWindowTest, ARecordPostedElsewhereIsShownAndKeptByTheNextChange) {
  Args other = *mailbox_.latest();
  other.mouseSpeedX = 55;
  other.enableKiss = false;
  other.calibration.left_eye = EyeLevels{0.3, 0.05};
  mailbox_.post(other);
  rest_on(*window_, "Pointer");
  ASSERT_NE(stepper(*window_, "Speed across"), nullptr);
  EXPECT_TRUE(test::spin_until([&] { return stepper(*window_, "Speed across")->value() == 55; }));
  ASSERT_NE(stepper(*window_, "Speed up and down"), nullptr);
  ASSERT_TRUE(test::rest_until_clicked(*stepper(*window_, "Speed up and down")->plus()));
  const std::shared_ptr<const Args> a = mailbox_.latest();
  EXPECT_EQ(a->mouseSpeedY, 45);
  EXPECT_EQ(a->mouseSpeedX, 55);
  EXPECT_FALSE(a->enableKiss);
  EXPECT_EQ(a->calibration, other.calibration);
}

// Turning the preview on asks for the window, also while it is on (a preview
// the user closed comes back); turning it off does not.
TEST_F(SettingsWindowTest, ThePreviewTurnedOnIsAskedForEvenWhileOn) {
  rest_on(*window_, "Camera");
  Toggle* preview = nullptr;
  for (Toggle* t : window_->findChildren<Toggle*>())
    for (QLabel* l : t->findChildren<QLabel*>())
      if (l->text() == "Preview window") preview = t;
  ASSERT_NE(preview, nullptr);
  const struct {
    int choice;
    int view, asked;
  } steps[] = {{1, 2, 1}, {1, 2, 2}, {0, 0, 2}, {1, 2, 3}};
  for (const auto& s : steps) {
    preview->button(s.choice)->click();
    EXPECT_EQ(mailbox_.latest()->view, s.view);
    EXPECT_EQ(preview_asked_, s.asked);
  }
}

TEST_F(SettingsWindowTest, ARestOnSetUpOpensTheSetUp) {
  SetupFeed feed;
  SetupContext setup;
  setup.feed = &feed;
  setup.settings_file = home_ / ".config/lumivex/config.conf";
  set_setup_context(setup);
  ASSERT_EQ(open_setup_window(), nullptr);
  rest_on(*window_, "Start");
  rest_on(*window_, "Set up\u2026");
  SetupWindow* w = open_setup_window();
  ASSERT_NE(w, nullptr);
  EXPECT_TRUE(w->isVisible());
  EXPECT_EQ(w->windowTitle(), "Quorin set-up");
  w->close();
  test::spin(50);
  delete open_setup_window();
  set_setup_context({});
}

TEST_F(SettingsWindowTest, StartAtLoginIsTurnedOnAndOffWithTheFilesOfQuorinAutostart) {
  const fs::path entry = home_ / ".config/autostart/quorin.desktop";
  rest_on(*window_, "Start");
  rest_on(*window_, "On");
  EXPECT_TRUE(test::spin_until([&] { return fs::exists(entry); }));
  EXPECT_NE(testing::read_file(entry).find("Exec="), std::string::npos);
  rest_on(*window_, "Off");
  EXPECT_TRUE(test::spin_until([&] { return !fs::exists(entry); }));
}

TEST_F(SettingsWindowTest, ItsLiveViewAndRestsTakeNoFocusFromTheUsersWindow) {
  testing::Child other;
  const std::string before = test::focus_users_window(other, "+1500+900");
  ASSERT_FALSE(before.empty());
  rest_on(*window_, "Clicks");
  rest_on(*window_, "adaptive");
  test::spin(1000);  // the live measures refresh meanwhile
  EXPECT_EQ(mailbox_.latest()->gestureMode, "adaptive");
  EXPECT_EQ(test::focused_window(), before);
}

}  // namespace
}  // namespace quorin::ui
