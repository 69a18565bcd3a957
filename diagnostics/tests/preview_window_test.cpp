// The preview window under Qt's offscreen platform: canvases handed over by
// another thread, the window's title and size, the "q" flag.
#include <cstdlib>
#include <thread>

#include <QApplication>
#include <QImage>
#include <QKeyEvent>
#include <QTimer>
#include <QWidget>
#include <gtest/gtest.h>

#include "diagnostics/preview.h"

namespace quorin {
namespace {

QApplication& app() {
  static QApplication* instance = [] {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    static int argc = 1;
    static char name[] = "preview_tests";
    static char* argv[] = {name, nullptr};
    return new QApplication(argc, argv);  // lives until the process ends
  }();
  return *instance;
}

QList<QWidget*> preview_windows() {
  QList<QWidget*> found;
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (w->windowTitle() == QStringLiteral("Quorin")) found.append(w);
  }
  return found;
}

cv::Mat solid(int width, int height, cv::Scalar bgr) {
  return cv::Mat(height, width, CV_8UC3, bgr);
}

// The colour the window shows at its centre, as B, G, R.
cv::Scalar shown_colour(QWidget* window) {
  const QImage image = window->grab().toImage();
  const QRgb c = image.pixel(image.width() / 2, image.height() / 2);
  return cv::Scalar(qBlue(c), qGreen(c), qRed(c));
}

class PreviewWindowTest : public testing::Test {
 protected:
  void SetUp() override {
    app();
    QApplication::processEvents();
    ASSERT_TRUE(preview_windows().isEmpty());
  }
  void TearDown() override {
    window.reset();
    QApplication::processEvents();
  }
  std::unique_ptr<PreviewWindow> window = std::make_unique<PreviewWindow>();
};

TEST_F(PreviewWindowTest, ShowsTheNewestCanvasInOneSizedWindow) {
  EXPECT_FALSE(window->initialized());
  // Three canvases handed over by another thread before the main thread runs:
  // only the last is shown.
  std::thread processing([&] {
    window->show(solid(320, 240, {0, 0, 255}), 320, 240);
    window->show(solid(320, 240, {0, 255, 0}), 320, 240);
    window->show(solid(320, 240, {255, 0, 0}), 320, 240);
  });
  processing.join();
  EXPECT_TRUE(window->initialized());
  EXPECT_TRUE(preview_windows().isEmpty());  // made on the main thread
  QApplication::processEvents();

  ASSERT_EQ(preview_windows().size(), 1);
  QWidget* shown = preview_windows().front();
  EXPECT_TRUE(shown->isVisible());
  EXPECT_EQ(shown->size(), QSize(320, 240));
  EXPECT_EQ(shown_colour(shown), cv::Scalar(255, 0, 0));

  // Every canvas resizes the window; the same window is reused.
  std::thread([&] { window->show(solid(64, 48, {0, 255, 255}), 640, 480); }).join();
  QApplication::processEvents();
  ASSERT_EQ(preview_windows().size(), 1);
  EXPECT_EQ(preview_windows().front(), shown);
  EXPECT_EQ(shown->size(), QSize(640, 480));
  EXPECT_EQ(shown_colour(shown), cv::Scalar(0, 255, 255));
}

TEST_F(PreviewWindowTest, QKeySetsTheFlagUntilRead) {
  window->show(solid(32, 24, {0, 0, 0}), 32, 24);
  QApplication::processEvents();
  ASSERT_EQ(preview_windows().size(), 1);
  QWidget* shown = preview_windows().front();
  EXPECT_FALSE(window->take_quit_key());

  const struct {
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    const char* text;
    bool quits;
  } cases[] = {
      {Qt::Key_A, Qt::NoModifier, "a", false},
      {Qt::Key_Q, Qt::ShiftModifier, "Q", false},
      {Qt::Key_Q, Qt::NoModifier, "q", true},
  };
  for (const auto& c : cases) {
    QKeyEvent press(QEvent::KeyPress, c.key, c.modifiers, QString::fromLatin1(c.text));
    QApplication::sendEvent(shown, &press);
    EXPECT_EQ(window->take_quit_key(), c.quits) << c.text;
    EXPECT_FALSE(window->take_quit_key()) << c.text;  // cleared by the read
  }
}

TEST_F(PreviewWindowTest, CloseDestroysTheWindowAndShowMakesANewOne) {
  window->show(solid(32, 24, {0, 0, 255}), 32, 24);
  QApplication::processEvents();
  ASSERT_EQ(preview_windows().size(), 1);

  // Closed from the processing thread: the window goes on the main thread.
  std::thread([&] { window->close(); }).join();
  EXPECT_FALSE(window->initialized());
  QApplication::processEvents();
  EXPECT_TRUE(preview_windows().isEmpty());

  window->show(solid(32, 24, {0, 255, 0}), 50, 40);
  QApplication::processEvents();
  ASSERT_EQ(preview_windows().size(), 1);
  EXPECT_EQ(preview_windows().front()->size(), QSize(50, 40));
}

// The window's close request (the title bar's button, the window manager's
// close) closes the preview for the rest of the run without ending the frame
// stream: no "q", and later canvases bring no window back.
TEST_F(PreviewWindowTest, CloseRequestClosesThePreviewForTheRun) {
  window->show(solid(32, 24, {0, 0, 255}), 32, 24);
  QApplication::processEvents();
  ASSERT_EQ(preview_windows().size(), 1);
  QWidget* shown = preview_windows().front();
  EXPECT_FALSE(window->closed_by_user());

  EXPECT_TRUE(shown->close());
  EXPECT_FALSE(shown->isVisible());
  EXPECT_TRUE(window->closed_by_user());
  EXPECT_FALSE(window->take_quit_key());

  for (int i = 0; i < 3; ++i) {
    std::thread([&] { window->show(solid(32, 24, {0, 255, 0}), 32, 24); }).join();
    QApplication::processEvents();
  }
  for (QWidget* w : preview_windows()) EXPECT_FALSE(w->isVisible());
  EXPECT_FALSE(window->take_quit_key());
}

// A preview the user closed comes back when it is turned off and on, or asked
// for again while on.
TEST_F(PreviewWindowTest, ClosedPreviewComesBackWhenAskedForAgain) {
  const struct {
    const char* way;
    void (*ask)(PreviewWindow&);
  } cases[] = {
      {"off and on", [](PreviewWindow& w) { std::thread([&w] { w.close(); }).join(); }},
      {"on again", [](PreviewWindow& w) { w.show_again(); }},
  };
  for (const auto& c : cases) {
    window->show(solid(32, 24, {0, 0, 255}), 32, 24);
    QApplication::processEvents();
    ASSERT_EQ(preview_windows().size(), 1) << c.way;
    EXPECT_TRUE(preview_windows().front()->close());
    ASSERT_TRUE(window->closed_by_user()) << c.way;

    c.ask(*window);
    QApplication::processEvents();
    EXPECT_FALSE(window->closed_by_user()) << c.way;
    std::thread([&] { window->show(solid(32, 24, {0, 255, 0}), 32, 24); }).join();
    QApplication::processEvents();
    ASSERT_EQ(preview_windows().size(), 1) << c.way;
    EXPECT_TRUE(preview_windows().front()->isVisible()) << c.way;
    EXPECT_EQ(shown_colour(preview_windows().front()), cv::Scalar(0, 255, 0)) << c.way;
  }
}

// When the application's event loop ends the window goes with it, and later
// canvases are no longer handed over.
TEST_F(PreviewWindowTest, EndOfTheEventLoopTakesTheWindow) {
  window->show(solid(32, 24, {0, 0, 255}), 32, 24);
  QApplication::processEvents();
  ASSERT_EQ(preview_windows().size(), 1);
  QTimer::singleShot(0, &app(), &QCoreApplication::quit);
  QApplication::exec();
  EXPECT_TRUE(preview_windows().isEmpty());
  std::thread([&] { window->show(solid(32, 24, {0, 255, 0}), 32, 24); }).join();
  QApplication::processEvents();
  EXPECT_TRUE(preview_windows().isEmpty());
}

// A canvas handed over just before the frame source goes away is dropped, and
// the main thread's queued work outlives the source safely.
TEST_F(PreviewWindowTest, SourceGoneBeforeTheMainThreadRuns) {
  std::thread([&] {
    window->show(solid(32, 24, {0, 0, 255}), 32, 24);
    window.reset();
  }).join();
  QApplication::processEvents();
  EXPECT_TRUE(preview_windows().isEmpty());
}

}  // namespace
}  // namespace quorin
