// Quorin's own windows where it puts them, above other programs' windows, with
// a maximised and a fullscreen window of another program in the way: on a
// Wayland desktop (a headless weston with XWayland, started by the test) and on
// X11 (Xvfb with a window manager), Qt on the X display as the program runs it.
// What covers what is read from the screen's own picture.
#include <gtest/gtest.h>

#include <QApplication>
#include <QColor>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QWidget>
#include <unistd.h>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

#include "desktop/click_strip.h"
#include "desktop/tooltip.h"
#include "desktop/tray_icon.h"
#include "testing/process.h"
#include "testing/weston.h"
#include "testing/xvfb.h"

namespace quorin {
namespace {

using namespace std::chrono_literals;

// The screenshots stay where a person can look at them (QUORIN_SHOTS_DIR), or
// in a temporary folder.
std::string shots_dir() {
  if (const char* d = std::getenv("QUORIN_SHOTS_DIR"); d && *d) return d;
  static testing::TempDir dir("shots");
  return dir.path().string();
}

// One desktop for the whole test program (each test runs in a process of its
// own), and Qt on its X display.
struct Desktop {
  bool wayland = false;
  testing::Weston weston;
  testing::Xvfb xvfb;
  testing::Child window_manager;
  std::string error;
  std::unique_ptr<QApplication> app;

  ~Desktop() {
    app.reset();
    window_manager.stop();
  }

  explicit Desktop(bool on_wayland) : wayland(on_wayland) {
    if (wayland) {
      if (!weston.start(error)) return;
      weston.enter_session();
    } else {
      if (!xvfb.start(error)) return;
      if (!window_manager.start({"openbox", "--sm-disable"})) {
        error = "cannot start openbox";
        return;
      }
      testing::wait_for([] { return testing::shell_output("xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | "
                                                          "grep -o 'window id'"); },
                        std::chrono::seconds(10));
    }
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    static int argc = 1;
    static char name[] = "quorin_windows_tests";
    static char* argv[] = {name, nullptr};
    app = std::make_unique<QApplication>(argc, argv);
  }

  std::optional<std::string> screenshot() const {
    if (wayland) return weston.screenshot(shots_dir());
    static int n = 0;
    const std::string file = shots_dir() + "/x11-" + std::to_string(::getpid()) + "-" + std::to_string(++n) + ".png";
    testing::shell_output("import -window root '" + file + "' 2>/dev/null");
    if (QImage(QString::fromStdString(file)).isNull()) return std::nullopt;
    return file;
  }
};

Desktop& desktop(bool wayland) {
  // Ended with the test program: Qt first, then the desktop's servers. One
  // program holds one desktop: the other kind is a test of its own process.
  static Desktop d(wayland);
  EXPECT_EQ(d.wayland, wayland) << "run each of these tests in a process of its own (as ctest does)";
  return d;
}

void spin(std::chrono::milliseconds time) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < time.count()) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
}

// Another program's window, one colour all over.
class Client : public QWidget {
 public:
  Client() { setWindowTitle("Some program"); }

 protected:
  void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), QColor("#ff00ff")); }
};

QIcon red_icon() {
  QPixmap p(32, 32);
  p.fill(QColor(255, 0, 0));
  return QIcon(p);
}

std::string rgb(const QImage& shot, int x, int y) {
  const QColor c = shot.pixelColor(x, y);
  std::ostringstream o;
  o << c.name().toStdString();
  if (c.alpha() != 255) o << " alpha " << c.alpha();
  return o.str();
}

void windows_above_other_programs(bool wayland) {
  Desktop& d = desktop(wayland);
  if (!d.app) GTEST_SKIP() << d.error;

  for (const bool fullscreen : {false, true}) {
    SCOPED_TRACE(fullscreen ? "fullscreen client" : "maximised client");
    TrackerState state;
    state.screen_width = 1920;
    state.screen_height = 1080;

    // Quorin's windows first: the strip, the way out of a desktop without a
    // tray, a note and the dwell ring.
    ClickStrip strip(state, 20ms);
    TrayIcon tray(red_icon(), state.running);
    std::ostringstream said;
    TrayWatcher watcher(tray, red_icon(), said, [] { return false; }, 0ms, 50ms);
    TooltipThread tooltips(state, "");
    tooltips.start();
    tooltips.show_note({"No face in view", "#000000", "#ffe600", TooltipCoord::center(), TooltipCoord::number(0.0)});
    tooltips.show_dwell_ring({true, 400.0, 600.0, 0.5});
    ASSERT_TRUE(tooltips.wait_until_done(5s));
    spin(500ms);

    // Then the other program's window comes up over everything.
    Client client;
    if (fullscreen) {
      client.showFullScreen();
    } else {
      client.showMaximized();
    }
    spin(2500ms);  // the strip and the exit window come back on top within a second

    const auto file = d.screenshot();
    ASSERT_TRUE(file) << "no screenshot: " << d.weston.log();
    const QImage shot(QString::fromStdString(*file));
    ASSERT_EQ(shot.size(), QSize(1920, 1080)) << *file;
    // The client covers the desktop where nothing of Quorin is.
    EXPECT_EQ(rgb(shot, 960, 600), "#ff00ff") << *file;

    // Where Quorin put its windows, and where dwell clicking looks for the strip.
    const auto rects = click_strip_layout(1920, 1080);
    EXPECT_EQ(strip.geometry().topLeft(), QPoint(rects[0].x, 0));
    EXPECT_EQ(strip.height(), rects[0].width + strip.hint_height());
    EXPECT_EQ(strip_place(state.strip), rects[0]);
    ASSERT_NE(watcher.window(), nullptr);
    EXPECT_EQ(watcher.window()->geometry(), QRect(1920 - 32, 0, 32, 32));
    EXPECT_TRUE(strip.isVisible());
    EXPECT_TRUE(watcher.window()->isVisible());
    EXPECT_EQ(said.str(), "No system tray found: the exit icon is in the top-right corner of the screen.\n");
    // None of them took the keyboard focus.
    EXPECT_NE(QGuiApplication::focusWindow(), strip.windowHandle());
    EXPECT_NE(QGuiApplication::focusWindow(), watcher.window()->windowHandle());

    if (fullscreen && wayland) {
      // weston stacks a fullscreen window above every X window, override-
      // redirect ones too (its layer of fullscreen surfaces lies above the one
      // XWayland's windows go to): nothing of Quorin shows until it leaves
      // fullscreen. The screenshot is kept for a person to look at.
      client.showNormal();
      spin(1500ms);
      const auto after = d.screenshot();
      ASSERT_TRUE(after);
      const QImage back(QString::fromStdString(*after));
      EXPECT_EQ(rgb(back, rects[0].x + 6, 45), kDwellRingColor) << *after;
      continue;
    }
    // Above the client: the strip ("Left" chosen, blue; "Right" beside it),
    // on weston below the 32 pixels of its own panel, which lies above every
    // X window; the exit window in the corner.
    EXPECT_EQ(rgb(shot, rects[0].x + 6, 45), kDwellRingColor) << *file;
    EXPECT_EQ(rgb(shot, rects[1].x + 6, 45), "#f2f2f2") << *file;
    if (!wayland) {
      EXPECT_EQ(rgb(shot, rects[0].x + 6, 6), kDwellRingColor) << *file;
      EXPECT_EQ(rgb(shot, 1920 - 16, 16), "#ff0000") << *file;
      EXPECT_EQ(rgb(shot, 960 - 150 + 5, 74 + 5), "#ffe600") << *file;
      EXPECT_EQ(rgb(shot, 400 + 12, 600), kDwellRingColor) << *file;
      EXPECT_EQ(rgb(shot, 400 - 12, 600), "#e8e8e8") << *file;
      continue;
    }
    // The note and the ring: not covered by the client. (weston's screenshot
    // reads what Xlib draws there without its alpha byte, so their colours
    // themselves cannot be compared.)
    EXPECT_NE(rgb(shot, 960 - 150 + 5, 74 + 5), "#ff00ff") << *file;
    EXPECT_NE(rgb(shot, 400 + 12, 600), "#ff00ff") << *file;
    EXPECT_NE(rgb(shot, 400 - 12, 600), "#ff00ff") << *file;
  }
}

TEST(QuorinWindows, OnWestonWithXwaylandAboveAMaximisedWindowAndBackAfterAFullscreenOne) {
  windows_above_other_programs(/*wayland=*/true);
}

TEST(QuorinWindows, OnX11AboveAMaximisedAndAFullscreenWindow) { windows_above_other_programs(/*wayland=*/false); }

}  // namespace
}  // namespace quorin
