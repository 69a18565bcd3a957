// The control kit under a 1920 x 1080 X server: sizes measured from the widgets,
// and a rest of the pointer, moved through XTest alone, acting once.
#include <gtest/gtest.h>

#include <QVBoxLayout>
#include <QWindow>

#include "ui/controls.h"
#include "ui/tests/ui_display.h"

namespace quorin::ui {
namespace {

using namespace std::chrono_literals;

TEST(Style, ControlsAndTextGrowWithTheScreen) {
  for (const int lines : {768, 1080, 1440, 2160}) {
    const Style s = Style::for_screen_height(lines);
    const double k = std::max(0.75, lines / 1080.0);
    EXPECT_GE(s.control_height, 48 * k - 0.5) << lines;
    EXPECT_GE(s.text_px, 16 * k - 0.5) << lines;
    EXPECT_GT(s.ring_radius, s.rest_radius) << lines;
  }
  EXPECT_EQ(Style::for_screen_height(0).control_height, Style::for_screen_height(1080).control_height);
}

class Kit : public ::testing::Test {
 protected:
  void SetUp() override {
    QUORIN_START_DISPLAY(d_, want_wm_);
    set_rest_time(600ms);
    set_dwell_clicking(false);
  }
  test::Display d_;
  bool want_wm_ = false;
};

TEST_F(Kit, ControlsMeasureAtLeast48PixelsWithTextOf16OnA1080LineScreen) {
  QWidget w;
  apply_style(w, Style::current());
  auto* col = new QVBoxLayout(&w);
  auto* button = new RestButton("Done");
  auto* stepper = new Stepper("Pointer speed", 0, 100, 5);
  auto* choice = new ChoiceRow("Gestures", {"classic", "adaptive"});
  auto* toggle = new Toggle("Left eye");
  for (QWidget* c : std::initializer_list<QWidget*>{button, stepper, choice, toggle}) col->addWidget(c);
  w.show();
  ASSERT_TRUE(test::wait_exposed(w));
  const QList<QAbstractButton*> all = w.findChildren<QAbstractButton*>();
  ASSERT_EQ(all.size(), 7);
  for (QAbstractButton* b : all) {
    EXPECT_GE(b->height(), 48) << b->text().toStdString();
    EXPECT_GE(b->width(), 48) << b->text().toStdString();
    EXPECT_GE(b->font().pixelSize(), 16) << b->text().toStdString();
    EXPECT_EQ(b->focusPolicy(), Qt::NoFocus) << b->text().toStdString();
  }
  for (QLabel* l : w.findChildren<QLabel*>()) EXPECT_GE(l->font().pixelSize(), 16) << l->text().toStdString();
  std::cout << "button " << button->width() << "x" << button->height() << ", stepper's - "
            << stepper->minus()->width() << "x" << stepper->minus()->height() << ", text "
            << button->font().pixelSize() << " px" << std::endl;
}

TEST_F(Kit, ARestOfThePointerActsOnceAndAgainAfterMovingAway) {
  QWidget w;
  apply_style(w, Style::current());
  auto* col = new QVBoxLayout(&w);
  auto* stepper = new Stepper("Speed", 0, 100, 5);
  stepper->set_value(40);
  col->addWidget(stepper);
  int changes = 0;
  QObject::connect(stepper, &Stepper::valueChanged, [&](int) { ++changes; });
  w.move(400, 300);
  w.show();
  ASSERT_TRUE(test::wait_exposed(w));

  test::move_onto(*stepper->plus());
  EXPECT_TRUE(test::spin_until([&] { return stepper->plus()->ring_progress() > 0.0; }, 1000));  // the ring is filling
  EXPECT_EQ(stepper->value(), 40);
  EXPECT_TRUE(test::spin_until([&] { return stepper->value() == 45; }));
  // Staying on: no second step.
  test::spin(1200);
  EXPECT_EQ(stepper->value(), 45);
  // Within the button, beyond the radius: the next rest.
  test::move_onto(*stepper->plus(), 30, 0);
  EXPECT_TRUE(test::spin_until([&] { return stepper->value() == 50; }));
  // The other button.
  test::move_onto(*stepper->minus());
  EXPECT_TRUE(test::spin_until([&] { return stepper->value() == 45; }));
  EXPECT_EQ(changes, 3);
}

TEST_F(Kit, AClickActsAtOnceAndTheDwellClickAfterARestDoesNotActTwice) {
  QWidget w;
  auto* col = new QVBoxLayout(&w);
  auto* button = new RestButton("Go");
  col->addWidget(button);
  int clicks = 0;
  QObject::connect(button, &QAbstractButton::clicked, [&] { ++clicks; });
  w.move(200, 200);
  w.show();
  ASSERT_TRUE(test::wait_exposed(w));

  test::move_onto(*button);
  testing::shell_output("xdotool click 1");
  EXPECT_TRUE(test::spin_until([&] { return clicks == 1; }, 2000));
  EXPECT_EQ(clicks, 1);
  test::spin(1000);  // the rest after that click does not act
  EXPECT_EQ(clicks, 1);

  // Dwell clicking on: the rest acts, and the dwell machine's click at the
  // same spot a moment later is the same request.
  set_dwell_clicking(true);
  test::move_onto(*button, 25, 0);
  EXPECT_TRUE(test::spin_until([&] { return clicks == 2; }));
  testing::shell_output("xdotool click 1");
  test::spin(200);
  EXPECT_EQ(clicks, 2);
  // A later wink there is the user's own.
  test::spin(1500);
  testing::shell_output("xdotool click 1");
  EXPECT_TRUE(test::spin_until([&] { return clicks == 3; }, 2000));
  EXPECT_EQ(clicks, 3);
}

class KitWithWindowManager : public Kit {
 protected:
  KitWithWindowManager() { want_wm_ = true; }
};

TEST_F(KitWithWindowManager, ARestTakesNoFocusFromTheUsersWindow) {
  QWidget w;
  w.setWindowTitle("kit");
  auto* col = new QVBoxLayout(&w);
  auto* choice = new ChoiceRow("Mode", {"classic", "adaptive"});
  col->addWidget(choice);
  w.move(900, 100);
  w.show();
  ASSERT_TRUE(test::wait_exposed(w));
  // The user's own window, focused.
  testing::Child other;
  const std::string before = test::focus_users_window(other, "+50+600");
  ASSERT_FALSE(before.empty());

  test::move_onto(*choice->button(1));
  EXPECT_TRUE(test::spin_until([&] { return choice->chosen() == 1; }));
  EXPECT_EQ(test::focused_window(), before);
}

}  // namespace
}  // namespace quorin::ui
