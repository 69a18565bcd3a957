// Feedback windows: the size and position rules, and the tooltip thread on a
// private X server (posting order, one window at a time, window properties).
// GoogleTest before Xlib: Xlib macros break its headers.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>
#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "desktop/resources.h"
#include "desktop/startup.h"
#include "desktop/tooltip.h"
#include "desktop/x11_pointer.h"
#include "testing/xvfb.h"

namespace quorin {
namespace {

using C = TooltipCoord;

// Each expected string is width x height + x + y on a 1920x1080 screen. Width is 20 per character
// and height is 34 with text, while an empty text gives a 20x20 square. "Ready" has five
// characters, so it is 100 wide and, centred, starts at 960 - 50 = 910; its y is the reference 540
// plus 34 plus the gap of 40, so 614.
TEST(TooltipGeometry, SizeAndPlacementOnFullHd) {
  struct Case {
    const char* text;
    C x, y;
    const char* geometry;
  } cases[] = {
      {"Ready", C::center(), C::number(540.0), "100x34+910+614"},
      {"Loading Quorin", C::center(), C::center(), "280x34+820+523"},
      {"", C::number(1000), C::number(500), "20x20+1060+560"},
      {"", C::number(1900), C::number(1050), "20x20+1840+990"},
      {"", C::number(1860), C::number(1020), "20x20+1920+1080"},  // exactly at both thresholds
      {"", C::number(1860.5), C::number(1020.5), "20x20+1800+960"},
      {"Ready", C::center(), C::number(540.5), "100x34+910+614"},  // 614.5, truncated only at the end
      {"Ünï", C::number(0), C::number(0), "60x34+100+74"},         // characters, not bytes
  };
  // The pointer rows show the flip: 1900 lies past 1920 - 20 - 40 = 1860, so the square goes to
  // 1900 - 60 = 1840, while 1860 itself is not past it and gives 1860 + 60 = 1920.
  for (const Case& c : cases) EXPECT_EQ(tooltip_geometry(c.text, c.x, c.y, 1920, 1080).text(), c.geometry) << c.text;
  EXPECT_DOUBLE_EQ(tooltip_geometry("Ready", C::center(), C::number(540.5), 1920, 1080).y, 614.5);
  // Nonsense references stay within what an X window can be given.
  EXPECT_EQ(tooltip_geometry("", C::number(std::nan("")), C::number(1e300), 1920, 1080).text(), "20x20+-32768+32767");
}

TEST(TooltipGeometry, StartupMessages) {
  EXPECT_EQ(ready_request(1080), (TooltipRequest{"Ready", "#000000", "#00b600", C::center(), C::number(540.0)}));
  // An odd height keeps its half: 1081 / 2.0 is 540.5, where integer division would give 540.
  EXPECT_EQ(ready_request(1081).mouseY, C::number(540.5));
  EXPECT_EQ(loading_request(), (TooltipRequest{"Loading Quorin", "#000000", "#ffe600", C::center(), C::center()}));
}

TEST(FeedbackFont, TheShippedFileProvidesUbuntuMono) {
  const std::string font = std::string(QUORIN_TEST_DATA_DIR) + "/" + kFeedbackFontFile;
  if (!std::filesystem::exists(font)) GTEST_SKIP() << font << " is missing (run scripts/fetch-assets)";
  // A private configuration holds just the file added below, so a copy of the font installed on
  // the machine cannot make the test pass.
  FcConfig* config = FcConfigCreate();
  ASSERT_TRUE(FcConfigAppFontAddFile(config, reinterpret_cast<const FcChar8*>(font.c_str())));
  FcFontSet* set = FcConfigGetFonts(config, FcSetApplication);
  ASSERT_NE(set, nullptr);
  ASSERT_GE(set->nfont, 1);
  FcChar8* family = nullptr;
  ASSERT_EQ(FcPatternGetString(set->fonts[0], FC_FAMILY, 0, &family), FcResultMatch);
  EXPECT_STREQ(reinterpret_cast<const char*>(family), "Ubuntu Mono");
  FcConfigDestroy(config);
}

// The feedback windows on the server, seen through a connection of the test.
struct Shown {
  Window window;
  std::string name, geometry;
};

// Walks the direct children of the root, where override-redirect windows stay because no window
// manager reparents them, and returns those with the given class name that are viewable. Unmapped
// windows, such as a hidden dwell ring, are left out.
std::vector<Shown> feedback_windows(Display* d, const std::string& class_name = "quorin-feedback") {
  std::vector<Shown> out;
  Window root, parent, *children = nullptr;
  unsigned n = 0;
  XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &n);
  for (unsigned i = 0; i < n; ++i) {
    XClassHint hint{};
    if (!XGetClassHint(d, children[i], &hint)) continue;
    const bool ours = std::string(hint.res_name) == class_name;
    XFree(hint.res_name);
    XFree(hint.res_class);
    XWindowAttributes a;
    if (!ours || !XGetWindowAttributes(d, children[i], &a) || a.map_state != IsViewable) continue;
    char* name = nullptr;
    XFetchName(d, children[i], &name);
    out.push_back({children[i], name ? name : "",
                   std::to_string(a.width) + "x" + std::to_string(a.height) + "+" + std::to_string(a.x) + "+" +
                       std::to_string(a.y)});
    if (name) XFree(name);
  }
  if (children) XFree(children);
  return out;
}

// Starts the private server before opening the test's own connection, and gives the tracker state
// a full HD screen. Members are destroyed after TearDown, so the connection is closed while the
// server still runs.
class TooltipThreadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    init_x_threads();
    std::string error;
    if (!xvfb_.start(error)) GTEST_SKIP() << error;
    d_ = XOpenDisplay(nullptr);
    ASSERT_NE(d_, nullptr);
    state_.screen_width = 1920;
    state_.screen_height = 1080;
  }
  void TearDown() override {
    // GoogleTest calls TearDown after a skipped SetUp too, when no connection was opened.
    if (d_) XCloseDisplay(d_);
  }
  testing::Xvfb xvfb_;
  Display* d_ = nullptr;
  TrackerState state_;
};

TEST_F(TooltipThreadTest, RequestsPostedBeforeStartRunInOrderLeavingOneWindow) {
  TooltipThread tooltips(state_, std::string(QUORIN_TEST_DATA_DIR) + "/" + kFeedbackFontFile);
  tooltips.show_tooltip({"hide", "", "", C::empty(), C::empty()});  // nothing to hide yet
  tooltips.show_tooltip(loading_request());
  tooltips.show_tooltip(ready_request(1080));
  tooltips.start();
  ASSERT_TRUE(tooltips.wait_until_done(std::chrono::seconds(10)));
  auto shown = feedback_windows(d_);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].name, "Ready");
  EXPECT_EQ(shown[0].geometry, "100x34+910+614");
  ASSERT_TRUE(tooltips.current_tooltip().has_value());
  EXPECT_EQ(*tooltips.current_tooltip(), shown[0].window);

  // Borderless, unmanaged, marked above others, never takes the focus.
  XWindowAttributes a;
  XGetWindowAttributes(d_, shown[0].window, &a);
  EXPECT_TRUE(a.override_redirect);
  EXPECT_EQ(a.border_width, 0);
  XWMHints* hints = XGetWMHints(d_, shown[0].window);
  ASSERT_NE(hints, nullptr);
  EXPECT_TRUE((hints->flags & InputHint) && !hints->input);
  XFree(hints);
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char* data = nullptr;
  XGetWindowProperty(d_, shown[0].window, XInternAtom(d_, "_NET_WM_STATE", False), 0, 4, False, XA_ATOM, &type,
                     &format, &count, &after, &data);
  ASSERT_EQ(count, 1u);
  EXPECT_EQ(reinterpret_cast<Atom*>(data)[0], XInternAtom(d_, "_NET_WM_STATE_ABOVE", False));
  XFree(data);

  // A square beside the pointer replaces it; hides remove it, twice is harmless.
  tooltips.show_tooltip({"", "#000000", "#00b600", C::number(1900), C::number(1050)});
  ASSERT_TRUE(tooltips.wait_until_done(std::chrono::seconds(10)));
  shown = feedback_windows(d_);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].geometry, "20x20+1840+990");
  tooltips.show_tooltip({"hide", "", "", C::number(1), C::number(1)});
  tooltips.show_tooltip({"hide", "", "", C::empty(), C::empty()});
  ASSERT_TRUE(tooltips.wait_until_done(std::chrono::seconds(10)));
  EXPECT_TRUE(feedback_windows(d_).empty());
  EXPECT_FALSE(tooltips.current_tooltip().has_value());
}

TEST_F(TooltipThreadTest, ScreenSizeIsReadWhenARequestIsCarriedOut) {
  // Without a font file, fontconfig picks from what is installed; the window size does not depend
  // on the choice, as it is counted in characters.
  TooltipThread tooltips(state_, "");
  tooltips.start();
  // Changed after start but before the post: the thread loads the size while creating the window,
  // so x is 1366 / 2 - 50 = 633 and y is 768 / 2 - 17 = 367.
  state_.screen_width = 1366;
  state_.screen_height = 768;
  // The unknown background colour falls back to white, so the window still appears.
  tooltips.show_tooltip({"Ready", "#000000", "not a colour", C::center(), C::center()});
  ASSERT_TRUE(tooltips.wait_until_done(std::chrono::seconds(10)));
  const auto shown = feedback_windows(d_);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].geometry, "100x34+633+367");
}

// The note near the top of the screen has a window of its own: the feedback
// square comes and goes beside it, and a hide of one leaves the other.
TEST_F(TooltipThreadTest, NoteLivesBesideTheFeedbackWindow) {
  TooltipThread tooltips(state_, "");
  tooltips.start();
  tooltips.show_note({"Paused", "#000000", "#8fc7ff", C::center(), C::number(0)});
  tooltips.show_tooltip({"", "#000000", "#00b600", C::number(1000), C::number(500)});
  ASSERT_TRUE(tooltips.wait_until_done(std::chrono::seconds(10)));
  auto geometries = [&] {
    std::vector<std::string> g;
    for (const Shown& w : feedback_windows(d_)) g.push_back(w.name + " " + w.geometry);
    std::sort(g.begin(), g.end());
    return g;
  };
  EXPECT_EQ(geometries(), (std::vector<std::string>{" 20x20+1060+560", "Paused 120x34+900+74"}));
  tooltips.show_tooltip({"hide", "", "", C::empty(), C::empty()});
  ASSERT_TRUE(tooltips.wait_until_done(std::chrono::seconds(10)));
  EXPECT_EQ(geometries(), std::vector<std::string>{"Paused 120x34+900+74"});
  EXPECT_FALSE(tooltips.current_tooltip().has_value());
  tooltips.show_note({"No face in view", "#000000", "#ffe600", C::center(), C::number(0)});
  tooltips.show_tooltip({"", "#000000", "#00b600", C::number(1000), C::number(500)});
  tooltips.show_note({"hide", "", "", C::empty(), C::empty()});
  ASSERT_TRUE(tooltips.wait_until_done(std::chrono::seconds(10)));
  EXPECT_EQ(geometries(), std::vector<std::string>{" 20x20+1060+560"});
}

// The ring goes through the same thread as the square but has its own window class, so the two are
// looked up separately. Its radius is 20 at a height of 1080, which gives a side of 40 and a
// corner at 1000 - 20 and 500 - 20.
TEST_F(TooltipThreadTest, TheDwellRingFollowsThePointerBesideTheSquareAndLetsClicksThrough) {
  TooltipThread tooltips(state_, "");
  tooltips.start();
  tooltips.show_tooltip({"", "#000000", "#00b600", C::number(1000), C::number(500)});
  tooltips.show_dwell_ring({true, 1000, 500, 0.25});
  ASSERT_TRUE(tooltips.wait_until_done(std::chrono::seconds(10)));
  auto rings = feedback_windows(d_, "quorin-dwell");
  ASSERT_EQ(rings.size(), 1u);
  EXPECT_EQ(rings[0].geometry, "40x40+980+480");  // centred on the pointer
  EXPECT_EQ(feedback_windows(d_).size(), 1u);      // the square stays

  XWindowAttributes a;
  XGetWindowAttributes(d_, rings[0].window, &a);
  EXPECT_TRUE(a.override_redirect);
  XWMHints* hints = XGetWMHints(d_, rings[0].window);
  ASSERT_NE(hints, nullptr);
  EXPECT_TRUE((hints->flags & InputHint) && !hints->input);
  XFree(hints);
  // No input region: the pointer over the ring's body is over what lies below.
  int count = -1, ordering = 0;
  // The count starts at -1, so a call that leaves it untouched does not pass for an empty region.
  XRectangle* input = XShapeGetRectangles(d_, rings[0].window, ShapeInput, &count, &ordering);
  EXPECT_EQ(count, 0);
  if (input) XFree(input);
  // 15 pixels left of the centre lies on the ring's body, between the hole of radius 8 and the
  // outer radius of 20.
  XWarpPointer(d_, None, DefaultRootWindow(d_), 0, 0, 0, 0, 1000 - 15, 500);
  XSync(d_, False);
  Window root_return, child = 0;
  int rx, ry, wx, wy;
  unsigned mask;
  XQueryPointer(d_, DefaultRootWindow(d_), &root_return, &child, &rx, &ry, &wx, &wy, &mask);
  EXPECT_NE(child, rings[0].window);
  // Its shape is a ring, open in the middle.
  XRectangle* bounding = XShapeGetRectangles(d_, rings[0].window, ShapeBounding, &count, &ordering);
  EXPECT_GT(count, 1);
  if (bounding) XFree(bounding);

  // Only the latest of several requests counts; a hide of the square leaves it.
  tooltips.show_dwell_ring({true, 1100, 500, 0.5});
  tooltips.show_dwell_ring({true, 1200, 600, 0.75});
  tooltips.show_tooltip({"hide", "", "", C::empty(), C::empty()});
  ASSERT_TRUE(tooltips.wait_until_done(std::chrono::seconds(10)));
  rings = feedback_windows(d_, "quorin-dwell");
  ASSERT_EQ(rings.size(), 1u);
  EXPECT_EQ(rings[0].geometry, "40x40+1180+580");
  EXPECT_TRUE(feedback_windows(d_).empty());

  // Hidden with the dwell; a square still comes and goes on its own.
  tooltips.show_dwell_ring({});
  tooltips.show_tooltip({"", "#000000", "#b6b63d", C::number(1000), C::number(500)});
  ASSERT_TRUE(tooltips.wait_until_done(std::chrono::seconds(10)));
  // The ring's window is unmapped rather than destroyed; it drops out because the helper lists
  // viewable windows only.
  EXPECT_TRUE(feedback_windows(d_, "quorin-dwell").empty());
  EXPECT_EQ(feedback_windows(d_).size(), 1u);
  EXPECT_EQ(dwell_ring_radius(2160), 40);
  EXPECT_EQ(dwell_ring_radius(480), 14);
}

}  // namespace
}  // namespace quorin
