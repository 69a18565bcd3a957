// The tray icon: its icon file, the activation handler and both questions,
// driven in-process with Qt's offscreen platform.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFontInfo>
#include <QFontMetrics>
#include <QLabel>
#include <QFile>
#include <QImage>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "desktop/click_strip.h"
#include "desktop/resources.h"
#include "desktop/tray_icon.h"
#include "testing/temp_dir.h"

namespace quorin {
namespace {

namespace fs = std::filesystem;

QApplication& app() {
  static int argc = 1;
  static char name[] = "desktop_tests";
  static char* argv[] = {name, nullptr};
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  static QApplication* instance = [] {
    if (auto* existing = qobject_cast<QApplication*>(QCoreApplication::instance())) return existing;
    auto* a = new QApplication(argc, argv);
    a->setQuitOnLastWindowClosed(true);  // as by default: question boxes must not trigger it
    return a;
  }();
  return *instance;
}

std::vector<QMessageBox*> open_boxes(const QString& title) {
  std::vector<QMessageBox*> boxes;
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible() && box->windowTitle() == title)
      boxes.push_back(box);
  return boxes;
}

void answer(const QString& title, QMessageBox::StandardButton button) {
  auto boxes = open_boxes(title);
  ASSERT_FALSE(boxes.empty()) << title.toStdString();
  boxes.front()->button(button)->click();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Runs the event loop while both exit questions are answered yes; the loop's
// status (7 when it is still running ten seconds later: a stuck test fails
// instead of hanging).
int exec_answering_yes_twice() {
  QTimer::singleShot(0, [] {
    answer("Confirm Exit", QMessageBox::Yes);
    answer("Final Confirmation", QMessageBox::Yes);
  });
  QTimer::singleShot(10000, [] { QCoreApplication::exit(7); });
  return QApplication::exec();
}

// The box's Yes and No (or OK) buttons as laid out on screen: at least 48
// pixels high, their text at least 16 pixels; the text as well.
void expect_hands_free_buttons(QMessageBox& box) {
  QCoreApplication::processEvents();
  ASSERT_TRUE(box.isVisible());
  const auto buttons = box.buttons();
  ASSERT_FALSE(buttons.empty());
  for (QAbstractButton* b : buttons) {
    SCOPED_TRACE(b->text().toStdString());
    EXPECT_GE(b->height(), 48);
    EXPECT_GE(b->width(), 96);
    EXPECT_GE(QFontInfo(b->font()).pixelSize(), 16);
  }
  for (QLabel* label : box.findChildren<QLabel*>())
    if (!label->text().isEmpty()) EXPECT_GE(QFontInfo(label->font()).pixelSize(), 16) << label->text().toStdString();
}

class TempDir : public ::testing::Test {
 protected:
  testing::TempDir tmp_{"tray"};
  fs::path dir_ = tmp_.path();
};

TEST_F(TempDir, IconFileIsARed32PixelPngWrittenOnlyWhenMissing) {
  app();
  setenv("QUORIN_DATA_DIR", dir_.c_str(), 1);
  const std::string path = make_icon_file();
  EXPECT_EQ(path, (dir_ / "icon.png").string());
  QImage image(QString::fromStdString(path), "PNG");
  ASSERT_FALSE(image.isNull());
  EXPECT_EQ(image.size(), QSize(32, 32));
  EXPECT_FALSE(image.hasAlphaChannel());
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x) ASSERT_EQ(image.pixel(x, y), qRgb(255, 0, 0)) << x << "," << y;

  std::ofstream(path) << "mine";  // an existing file is used as it is
  make_icon_file();
  std::ifstream in(path);
  std::string content((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(content, "mine");
  EXPECT_EQ(fs::directory_iterator(dir_)->path().filename(), "icon.png");  // no temporary left behind

  EXPECT_THROW(ensure_icon_file((dir_ / "missing" / "icon.png").string()), std::runtime_error);
  unsetenv("QUORIN_DATA_DIR");
}

TEST_F(TempDir, ResourcePathFallsBackToTheWorkingDirectory) {
  setenv("QUORIN_DATA_DIR", dir_.c_str(), 1);
  EXPECT_EQ(resource_path("icon.png"), (dir_ / "icon.png").string());
  setenv("QUORIN_DATA_DIR", (dir_ / "absent").c_str(), 1);
  EXPECT_EQ(resource_path("icon.png"), (fs::current_path() / "icon.png").string());
  unsetenv("QUORIN_DATA_DIR");
}

TEST(TrayIconTest, ClicksAskAndOtherActivationsDoNothing) {
  app();
  std::atomic<bool> running{true};
  TrayIcon icon(QIcon(), running);
  EXPECT_EQ(icon.toolTip(), "Accessibility Program");
  EXPECT_TRUE(icon.isVisible());

  std::ostringstream out;
  auto* old = std::cout.rdbuf(out.rdbuf());
  for (auto reason : {QSystemTrayIcon::DoubleClick, QSystemTrayIcon::MiddleClick, QSystemTrayIcon::Unknown})
    icon.on_tray_activated(reason);
  EXPECT_EQ(out.str(), "");
  EXPECT_TRUE(open_boxes("Confirm Exit").empty());
  icon.on_tray_activated(QSystemTrayIcon::Trigger);
  icon.on_tray_activated(QSystemTrayIcon::Context);
  std::cout.rdbuf(old);
  EXPECT_EQ(out.str(), "Tray icon clicked. Showing confirmation dialog.\nTray icon clicked. Showing confirmation dialog.\n");

  // Two confirmations open at once; each is non-modal.
  auto boxes = open_boxes("Confirm Exit");
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[0]->text(), "Are you sure you want to exit the program?");
  EXPECT_EQ(boxes[0]->windowModality(), Qt::NonModal);
  EXPECT_EQ(boxes[0]->defaultButton(), boxes[0]->button(QMessageBox::No));
  // Buttons a head pointer hits: at least 48 pixels high, text of at least 16.
  for (QMessageBox* box : boxes) expect_hands_free_buttons(*box);

  // No to the first question; yes then no to the other: nothing changes.
  answer("Confirm Exit", QMessageBox::No);
  answer("Confirm Exit", QMessageBox::Yes);
  auto final_boxes = open_boxes("Final Confirmation");
  ASSERT_EQ(final_boxes.size(), 1u);
  EXPECT_EQ(final_boxes[0]->text(), "Are you really sure you want to exit the program?");
  expect_hands_free_buttons(*final_boxes[0]);
  answer("Final Confirmation", QMessageBox::No);
  EXPECT_TRUE(open_boxes("Confirm Exit").empty());
  EXPECT_TRUE(open_boxes("Final Confirmation").empty());
  EXPECT_TRUE(running);
  EXPECT_TRUE(icon.isVisible());
}

TEST(TrayIconTest, TwoYesAnswersStopHideAndQuitWithStatusZero) {
  app();
  std::atomic<bool> running{true};
  TrayIcon icon(QIcon(), running);
  std::ostringstream out;
  auto* old = std::cout.rdbuf(out.rdbuf());
  icon.on_tray_activated(QSystemTrayIcon::Trigger);
  icon.on_tray_activated(QSystemTrayIcon::Trigger);  // a second one left open
  std::cout.rdbuf(old);
  EXPECT_EQ(exec_answering_yes_twice(), 0);
  EXPECT_FALSE(running);
  EXPECT_FALSE(icon.isVisible());
  for (QMessageBox* box : open_boxes("Confirm Exit")) box->close();
}

// The menu's entries cross to the processing thread as request bits only; a
// right click opens the menu instead of the questions, and its last entry asks
// them.
TEST(TrayIconTest, MenuPausesResumesRecentresAndAsksToExit) {
  app();
  std::atomic<bool> running{true};
  TrayIcon icon(QIcon(), running);
  TrayRequests pause;
  std::vector<std::string> done;
  MenuActions actions;
  actions.open_settings = [&done] { done.push_back("settings"); };
  actions.toggle_keyboard = [&done] { done.push_back("keyboard"); };
  actions.run_check = [&done] { done.push_back("check"); };
  icon.add_pause_menu(pause, actions);
  QMenu* menu = icon.contextMenu();
  ASSERT_NE(menu, nullptr);
  std::vector<QAction*> entries;
  for (QAction* a : menu->actions())
    if (!a->isSeparator()) entries.push_back(a);
  ASSERT_EQ(entries.size(), 6u);
  auto texts = [&] {
    emit menu->aboutToShow();
    std::vector<std::string> t;
    for (QAction* a : entries) t.push_back(a->text().toStdString());
    return t;
  };
  EXPECT_EQ(texts(), (std::vector<std::string>{"Pause (close your eyes 2 s to resume)", "Re-centre", "Settings\u2026",
                                               "Keyboard", "Check\u2026", "Exit\u2026"}));
  entries[0]->trigger();
  entries[1]->trigger();
  EXPECT_EQ(pause.requests.exchange(0), kRequestPause | kRequestRecentre);
  for (int i : {2, 3, 4}) entries[i]->trigger();
  EXPECT_EQ(done, (std::vector<std::string>{"settings", "keyboard", "check"}));

  // Rows a head pointer hits, measured from the menu as it is shown.
  menu->popup(QPoint(100, 100));
  QCoreApplication::processEvents();
  ASSERT_TRUE(menu->isVisible());
  for (QAction* a : entries) {
    SCOPED_TRACE(a->text().toStdString());
    EXPECT_GE(menu->actionGeometry(a).height(), 48);
    EXPECT_GE(menu->actionGeometry(a).width(), 120);
  }
  EXPECT_GE(QFontInfo(menu->font()).pixelSize(), 16);
  menu->hide();

  // Once the processing thread says it is paused, the first entry resumes.
  pause.paused_view = true;
  EXPECT_EQ(texts()[0], "Resume");
  entries[0]->trigger();
  EXPECT_EQ(pause.requests.exchange(0), kRequestResume);

  std::ostringstream out;
  auto* old = std::cout.rdbuf(out.rdbuf());
  icon.on_tray_activated(QSystemTrayIcon::Context);
  EXPECT_EQ(out.str(), "");
  EXPECT_TRUE(open_boxes("Confirm Exit").empty());
  entries[5]->trigger();
  std::cout.rdbuf(old);
  EXPECT_EQ(out.str(), "Tray icon clicked. Showing confirmation dialog.\n");
  ASSERT_EQ(open_boxes("Confirm Exit").size(), 1u);
  answer("Confirm Exit", QMessageBox::No);
  EXPECT_TRUE(running);
  EXPECT_EQ(pause.requests.load(), 0u);

  // The set-up's entry goes before "Exit…".
  int opened = 0;
  icon.add_setup_entry([&opened] { ++opened; });
  std::vector<std::string> now;
  for (QAction* a : menu->actions())
    if (!a->isSeparator()) now.push_back(a->text().toStdString());
  EXPECT_EQ(now, (std::vector<std::string>{"Resume", "Re-centre", "Settings\u2026", "Keyboard", "Check\u2026",
                                           "Set up\u2026", "Exit\u2026"}));
  for (QAction* a : menu->actions())
    if (a->text() == QString("Set up\u2026")) a->trigger();
  EXPECT_EQ(opened, 1);
}

// Runs the event loop for `ms` milliseconds.
void spin(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
}

void click(QWidget* w, Qt::MouseButton button) {
  QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), w->mapToGlobal(QPointF(5, 5)), button, button,
                    Qt::NoModifier);
  QCoreApplication::sendEvent(w, &press);
}

TEST(TrayFallback, WithoutATrayAWindowInTheCornerDoesWhatTheIconDoes) {
  app();
  std::atomic<bool> running{true};
  TrayIcon icon(QIcon(), running);
  bool tray = false;
  std::ostringstream out;
  TrayWatcher watcher(icon, QIcon(), out, [&tray] { return tray; }, std::chrono::milliseconds(50),
                      std::chrono::milliseconds(10));
  EXPECT_EQ(watcher.window(), nullptr) << "shown before the grace period";
  spin(200);
  TrayFallbackWindow* window = watcher.window();
  ASSERT_NE(window, nullptr);
  EXPECT_TRUE(window->isVisible());
  EXPECT_EQ(out.str(), "No system tray found: the exit icon is in the top-right corner of the screen.\n");
  const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
  EXPECT_EQ(window->frameGeometry().topRight(), area.topRight());
  EXPECT_TRUE(window->windowFlags() & Qt::WindowStaysOnTopHint);
  EXPECT_TRUE(window->windowFlags() & Qt::WindowDoesNotAcceptFocus);
  EXPECT_TRUE(window->testAttribute(Qt::WA_ShowWithoutActivating));
  EXPECT_EQ(window->toolTip(), "Accessibility Program");

  // A left click and a right click: the tray icon's line and questions, each.
  std::ostringstream clicks;
  auto* old = std::cout.rdbuf(clicks.rdbuf());
  click(window, Qt::MiddleButton);
  click(window, Qt::LeftButton);
  click(window, Qt::RightButton);
  std::cout.rdbuf(old);
  EXPECT_EQ(clicks.str(),
            "Tray icon clicked. Showing confirmation dialog.\nTray icon clicked. Showing confirmation dialog.\n");
  EXPECT_EQ(open_boxes("Confirm Exit").size(), 2u);
  for (QMessageBox* box : open_boxes("Confirm Exit")) box->button(QMessageBox::No)->click();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

  // A tray that appears takes over; one that goes away again brings the window back.
  tray = true;
  spin(60);
  EXPECT_FALSE(window->isVisible());
  tray = false;
  spin(60);
  EXPECT_TRUE(window->isVisible());
  EXPECT_EQ(out.str(), "No system tray found: the exit icon is in the top-right corner of the screen.\n");

  // Closed from outside, it comes back.
  window->close();
  spin(60);
  EXPECT_TRUE(window->isVisible());

  // Two yes answers end the event loop with status 0 while the window is shown.
  EXPECT_TRUE(running);
  old = std::cout.rdbuf(clicks.rdbuf());
  click(window, Qt::LeftButton);
  std::cout.rdbuf(old);
  EXPECT_EQ(exec_answering_yes_twice(), 0);
  EXPECT_FALSE(running);
}

// The corner window's right click opens the tray icon's own menu, entries and all.
TEST(TrayFallback, TheCornerWindowOpensTheSameMenu) {
  app();
  std::atomic<bool> running{true};
  TrayIcon icon(QIcon(), running);
  TrayRequests pause;
  MenuActions actions;
  actions.open_settings = [] {};
  actions.toggle_keyboard = [] {};
  actions.run_check = [] {};
  icon.add_pause_menu(pause, actions);
  TrayFallbackWindow window(QIcon(), icon);
  window.show();
  click(&window, Qt::RightButton);
  QCoreApplication::processEvents();
  QMenu* menu = icon.contextMenu();
  ASSERT_TRUE(menu->isVisible());
  std::vector<std::string> texts;
  for (QAction* a : menu->actions())
    if (!a->isSeparator()) texts.push_back(a->text().toStdString());
  EXPECT_EQ(texts, (std::vector<std::string>{"Pause (close your eyes 2 s to resume)", "Re-centre", "Settings\u2026",
                                             "Keyboard", "Check\u2026", "Exit\u2026"}));
  menu->hide();
}

TEST(TrayFallback, NothingChangesWhereATrayIsThereInTime) {
  app();
  std::atomic<bool> running{true};
  TrayIcon icon(QIcon(), running);
  for (bool at_start : {true, false}) {
    bool tray = at_start;
    std::ostringstream out;
    TrayWatcher watcher(icon, QIcon(), out, [&tray] { return tray; }, std::chrono::milliseconds(50),
                        std::chrono::milliseconds(10));
    tray = true;  // here by the end of the grace period
    spin(150);
    EXPECT_EQ(watcher.window(), nullptr);
    EXPECT_EQ(out.str(), "");
  }
}

TEST(ClickStripWindow, SitsOnTheLayoutShowsTheChoiceAndPostsClicks) {
  app();
  TrackerState state;
  state.screen_width = 1920;
  state.screen_height = 1080;
  std::vector<std::vector<ScreenRect>> told;  // where the strip said it is
  ClickStrip strip(state, std::chrono::milliseconds(10));
  spin(50);
  ASSERT_TRUE(strip.isVisible());
  const auto rects = click_strip_layout(1920, 1080);
  // The five buttons on the layout, the line on how to resume below them, its
  // text as large as the windows' (16 pixels on 1080 lines), wider than the
  // five where it needs more room.
  EXPECT_EQ(strip.geometry().topLeft(), QPoint(rects[0].x, 0));
  EXPECT_EQ(strip.height(), rects[0].width + strip.hint_height());
  EXPECT_GE(strip.width(), 5 * rects[0].width);
  EXPECT_EQ(strip.hint_font_px(), 16);
  EXPECT_GE(strip.hint_height(), 24);
  EXPECT_GE(strip.label_font_px(), 12);
  {
    QFont f = strip.font();
    f.setPixelSize(strip.hint_font_px());
    f.setBold(true);
    EXPECT_LE(QFontMetrics(f).horizontalAdvance(kStripPauseHint), strip.width());
  }
  EXPECT_TRUE(strip.windowFlags() & Qt::WindowStaysOnTopHint);
  EXPECT_TRUE(strip.windowFlags() & Qt::WindowDoesNotAcceptFocus);
  EXPECT_TRUE(strip.testAttribute(Qt::WA_ShowWithoutActivating));
  EXPECT_EQ(strip.shown_button(), static_cast<int>(StripButton::Left));
  // Dwell clicking looks for the buttons where the window is, wherever that is;
  // the notes keep clear of all of it.
  strip.tell_area([&told](std::vector<ScreenRect> a) { told.push_back(std::move(a)); });
  EXPECT_EQ(strip_place(state.strip), rects[0]);
  strip.move(100, 200);
  EXPECT_EQ(strip_place(state.strip), (ScreenRect{100, 200, rects[0].width, rects[0].width}));
  ASSERT_EQ(told.size(), 2u);
  EXPECT_EQ(told[0], (std::vector<ScreenRect>{{rects[0].x, 0, strip.width(), strip.height()}}));
  EXPECT_EQ(told[1], (std::vector<ScreenRect>{{100, 200, strip.width(), strip.height()}}));
  EXPECT_EQ(strip_button_at(state.strip, 100 + rects[0].width + 1, 201, 1920, 1080), StripButton::Right);
  EXPECT_EQ(strip_button_at(state.strip, rects[1].x + 1, 1, 1920, 1080), std::nullopt);
  strip.place();

  // What the machine publishes is shown; a new screen size moves the strip.
  state.strip.shownButton = static_cast<int>(StripButton::Drag);
  state.strip.shownDragHeld = true;
  state.screen_width = 1280;
  state.screen_height = 720;
  spin(50);
  EXPECT_EQ(strip.shown_button(), static_cast<int>(StripButton::Drag));
  EXPECT_TRUE(strip.shown_drag_held());
  EXPECT_EQ(strip.geometry().topLeft(), QPoint(click_strip_layout(1280, 720)[0].x, 0));
  EXPECT_EQ(strip.height(), 36 + strip.hint_height());

  // A click on the line below the buttons posts nothing; one on the fourth
  // button posts it for the processing thread.
  for (const QPointF at : {QPointF(3 * 36 + 10, 36 + 4), QPointF(3 * 36 + 10, 10)}) {
    QMouseEvent press(QEvent::MouseButtonPress, at, strip.mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QCoreApplication::sendEvent(&strip, &press);
    EXPECT_EQ(state.strip.stripClick.load(), at.y() < 36 ? static_cast<int>(StripButton::Drag) : -1);
  }

  // Closed from outside, it comes back.
  strip.close();
  spin(50);
  EXPECT_TRUE(strip.isVisible());
}

// "Settings" and "Keyboard" sit right of the five, outside the dwell machine's
// layout (a dwell there is a plain click); a click of either mouse button runs
// the action once, and the second click of a double click does nothing more.
TEST(ClickStripWindow, SettingsAndKeyboardButtonsRunTheirActions) {
  app();
  TrackerState state;
  state.screen_width = 1920;
  state.screen_height = 1080;
  int settings = 0, keyboard = 0;
  MenuActions actions;
  actions.open_settings = [&settings] { ++settings; };
  actions.toggle_keyboard = [&keyboard] { ++keyboard; };
  ClickStrip strip(state, std::chrono::milliseconds(10), actions);
  spin(50);
  const auto rects = click_strip_layout(1920, 1080);
  const int side = rects[0].width;
  EXPECT_EQ(strip.geometry(), QRect(rects[0].x, 0, 5 * side + 2 * (side * 3 / 2), side + strip.hint_height()));
  EXPECT_EQ(strip_button_at(rects[0].x + 5 * side + 10, 10, 1920, 1080), std::nullopt);

  auto send = [&strip](QEvent::Type type, double x, Qt::MouseButton button) {
    const QPointF at(x, 10);
    QMouseEvent e(type, at, strip.mapToGlobal(at), button, button, Qt::NoModifier);
    QCoreApplication::sendEvent(&strip, &e);
  };
  send(QEvent::MouseButtonPress, 5 * side + 10, Qt::LeftButton);
  EXPECT_EQ(settings, 1);
  send(QEvent::MouseButtonDblClick, 5 * side + 10, Qt::LeftButton);
  EXPECT_EQ(settings, 1);
  send(QEvent::MouseButtonPress, 5 * side + side * 3 / 2 + 10, Qt::RightButton);
  EXPECT_EQ(keyboard, 1);
  EXPECT_EQ(settings, 1);
  EXPECT_EQ(state.strip.stripClick.load(), -1);  // nothing for the dwell machine
  // The five still post to the machine, a double click as well.
  send(QEvent::MouseButtonDblClick, side + 10, Qt::LeftButton);
  EXPECT_EQ(state.strip.stripClick.load(), static_cast<int>(StripButton::Right));
}

// The state shown: the camera first, then the pause, the face, scroll mode.
TEST(TrayState, TheStateThatMattersMostIsShown) {
  const struct {
    bool camera, paused, no_face, scrolling;
    TrayState shown;
  } cases[] = {
      {false, false, false, false, TrayState::Tracking},   {true, true, true, true, TrayState::WaitingForCamera},
      {false, true, true, true, TrayState::Paused},        {false, false, true, true, TrayState::NoFace},
      {false, false, false, true, TrayState::Scrolling},
  };
  for (const auto& c : cases)
    EXPECT_EQ(tray_state_of(c.camera, c.paused, c.no_face, c.scrolling), c.shown) << tray_state_name(c.shown);
  TrayStatus status;
  status.frames = TrayState::Paused;
  EXPECT_EQ(status.now(), TrayState::Paused);
  status.waiting_for_camera = true;
  EXPECT_EQ(status.now(), TrayState::WaitingForCamera);
}

// Every state's picture differs from every other by its shape alone: in black
// and white (light and dark pixels, no colour), at the tray's usual 22 pixels
// and at 32, more than one pixel in sixteen differs (the question mark and the
// scroll arrows, the nearest pair, differ in 40 of 484 at 22 pixels).
TEST(TrayState, EachPictureIsTellableWithoutColour) {
  app();
  for (const int side : {22, 32}) {
    std::vector<QImage> shapes;
    for (const TrayState state : kTrayStates) {
      const QImage picture = tray_picture(state, side);
      ASSERT_EQ(picture.size(), QSize(side, side));
      // Opaque in the middle: a tile, not a hole in the panel.
      EXPECT_EQ(qAlpha(picture.pixel(side / 2, side / 2)), 255) << tray_state_name(state);
      QImage bw(side, side, QImage::Format_Mono);
      for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) bw.setPixel(x, y, qGray(picture.pixel(x, y)) > 128 ? 1 : 0);
      shapes.push_back(bw);
    }
    for (std::size_t a = 0; a < shapes.size(); ++a)
      for (std::size_t b = a + 1; b < shapes.size(); ++b) {
        int differ = 0;
        for (int y = 0; y < side; ++y)
          for (int x = 0; x < side; ++x) differ += shapes[a].pixelIndex(x, y) != shapes[b].pixelIndex(x, y);
        EXPECT_GT(differ, side * side / 16) << tray_state_name(kTrayStates[a]) << " and "
                                            << tray_state_name(kTrayStates[b]) << " at " << side;
      }
  }
}

// The icon (and the corner window standing in for it) follows the state that
// the processing thread publishes.
TEST(TrayState, TheIconAndTheCornerWindowFollowTheState) {
  app();
  std::atomic<bool> running{true};
  TrayIcon icon(QIcon(), running);
  std::ostringstream out;
  TrayWatcher watcher(icon, QIcon(), out, [] { return false; }, std::chrono::milliseconds(10),
                      std::chrono::milliseconds(10));
  spin(100);
  ASSERT_NE(watcher.window(), nullptr);
  TrayStatus status;
  icon.follow_state(status, std::chrono::milliseconds(10));
  for (const TrayState state : {TrayState::Paused, TrayState::NoFace, TrayState::Scrolling, TrayState::Tracking}) {
    status.frames = state;
    spin(60);
    EXPECT_EQ(icon.shown_state(), std::optional<TrayState>(state));
    const QImage want = tray_picture(state, 32);
    EXPECT_EQ(icon.icon().pixmap(32, 32).toImage().convertToFormat(QImage::Format_ARGB32), want)
        << tray_state_name(state);
    const QImage shown = watcher.window()->grab().toImage().convertToFormat(QImage::Format_ARGB32);
    EXPECT_EQ(shown.pixel(4, 16), want.pixel(4, 16)) << tray_state_name(state);  // the tile
  }
  status.waiting_for_camera = true;
  spin(60);
  EXPECT_EQ(icon.shown_state(), std::optional<TrayState>(TrayState::WaitingForCamera));

  // A corner window made after the state was shown starts with its picture.
  TrayFallbackWindow late(QIcon(), icon);
  const QImage shown = late.grab().toImage().convertToFormat(QImage::Format_ARGB32);
  // A point of the tile, beside the symbol.
  EXPECT_EQ(shown.pixel(4, 16), tray_picture(TrayState::WaitingForCamera, 32).pixel(4, 16));
}

}  // namespace
}  // namespace quorin
