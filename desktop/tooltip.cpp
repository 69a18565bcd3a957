#include "desktop/tooltip.h"

#include <X11/Xatom.h>
#include <X11/Xft/Xft.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>
#include <X11/extensions/shape.h>
#include <fontconfig/fontconfig.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <utility>
#include <thread>

#include "desktop/platform.h"
#include "desktop/x11_connection.h"

namespace quorin {

// ---- Geometry ---------------------------------------------------------------

size_t character_count(std::string_view text) {
  // Counts the bytes that do not continue a UTF-8 sequence (10xxxxxx). "Ünï" is five bytes but
  // three characters, so its window is 60 wide, not 100.
  return static_cast<size_t>(
      std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

namespace {

constexpr int kMaxWindowSide = 32767;  // X window sizes are 16-bit

// Puts the window at the reference plus its own size and the gap, or the same distance before it
// once the reference is past extent - size - gap. With 1920, 20 and 40 that limit is 1860: 1000
// gives 1060 and 1900 gives 1840, while 1860 itself still goes after. A kind other than centre or
// number counts as 0.
double axis_position(const TooltipCoord& ref, int extent, int size) {
  if (ref.kind == TooltipCoord::Kind::Center) return extent / 2.0 - size / 2.0;
  const double r = ref.kind == TooltipCoord::Kind::Number ? ref.value : 0.0;
  if (r > static_cast<double>(extent) - size - kTooltipGap) return r - size - kTooltipGap;
  return r + size + kTooltipGap;
}

}  // namespace

// Window positions in the X protocol are signed 16-bit, so the value is turned into a pixel within
// that range here; tooltip_geometry keeps the exact fraction.
int TooltipGeometry::x_px() const { return to_pixel(x, -32768, 32767); }
int TooltipGeometry::y_px() const { return to_pixel(y, -32768, 32767); }

std::string TooltipGeometry::text() const {
  return std::to_string(width) + "x" + std::to_string(height) + "+" + std::to_string(x_px()) + "+" +
         std::to_string(y_px());
}

TooltipGeometry tooltip_geometry(std::string_view text, const TooltipCoord& mouseX, const TooltipCoord& mouseY,
                                 int screen_width, int screen_height) {
  TooltipGeometry g;
  if (text.empty()) {
    g.width = g.height = kTooltipFontSize;
  } else {
    const size_t chars = character_count(text);
    // The count is capped before the multiplication, at 32767 / 20 = 1638 characters, so the width
    // is at most 32760 and fits an int. The size follows the count alone, without asking the font.
    g.width = static_cast<int>(std::min<size_t>(chars, kMaxWindowSide / kTooltipFontSize) * kTooltipFontSize);
    g.height = kTooltipFontSize + 14;
  }
  g.x = axis_position(mouseX, screen_width, g.width);
  g.y = axis_position(mouseY, screen_height, g.height);
  return g;
}

std::optional<MonitorRect> monitor_for(const std::vector<MonitorRect>& monitors,
                                       const std::optional<std::pair<double, double>>& pointer) {
  if (monitors.empty()) return std::nullopt;
  if (pointer) {
    for (const MonitorRect& m : monitors)
      if (pointer->first >= m.x && pointer->first < m.x + m.width && pointer->second >= m.y &&
          pointer->second < m.y + m.height)
        return m;
  }
  for (const MonitorRect& m : monitors)
    if (m.primary) return m;
  return monitors.front();
}

TooltipGeometry tooltip_geometry_on(std::string_view text, const TooltipCoord& mouseX, const TooltipCoord& mouseY,
                                    int screen_width, int screen_height, const MonitorRect& monitor) {
  const bool centred =
      mouseX.kind == TooltipCoord::Kind::Center || mouseY.kind == TooltipCoord::Kind::Center;
  if (!centred || monitor.width <= 0 || monitor.height <= 0)
    return tooltip_geometry(text, mouseX, mouseY, screen_width, screen_height);
  const auto on_monitor = [](const TooltipCoord& c, int screen_extent, int monitor_extent) {
    if (c.kind != TooltipCoord::Kind::Number || screen_extent <= 0) return c;
    return TooltipCoord::number(c.value * monitor_extent / screen_extent);
  };
  TooltipGeometry g = tooltip_geometry(text, on_monitor(mouseX, screen_width, monitor.width),
                                       on_monitor(mouseY, screen_height, monitor.height), monitor.width,
                                       monitor.height);
  g.x += monitor.x;
  g.y += monitor.y;
  return g;
}

// ---- The tooltip thread ------------------------------------------------------

namespace {

// The dwell ring: a ring-shaped window round the pointer, kept apart from the
// feedback window and reused from one dwell to the next.
struct DwellRingWindow {
  Window window = 0;
  GC gc = nullptr;
  XftColor fill{}, track{}, edge{};
  int radius = 0;  // the outer radius the window was shaped for
  bool mapped = false;
  double progress = 0.0;
};

struct FeedbackWindow {
  Window window = 0;
  XftDraw* draw = nullptr;
  XftColor fg{}, bg{};
  std::string text;
  int width = 0, height = 0;
  int home_x = 0, home_y = 0;  // where the request puts it, before keeping clear of question boxes
  int x = 0, y = 0;            // where it is
};

}  // namespace

struct TooltipThread::Impl {
  TrackerState& state;
  std::string font_file;
  int wake_fd = -1;

  std::mutex mutex;
  std::condition_variable done_cv;
  struct Posted {
    TooltipRequest request;
    bool note = false;  // for the note window rather than the feedback window
  };
  std::deque<Posted> queue;
  // The dwell ring's latest request; `ring_posts` counts the requests it stands for.
  std::optional<DwellRingRequest> ring_request;
  unsigned long long ring_posts = 0;
  // The latest areas to keep clear of, not yet taken by the thread.
  std::optional<std::vector<ScreenRect>> clear_request;
  unsigned long long clear_posts = 0;
  unsigned long long posted = 0, done = 0;
  bool stop = false;
  std::thread thread;
  std::function<std::optional<std::pair<double, double>>()> pointer_hint;
  std::function<std::vector<MonitorRect>()> monitor_list;

  // Touched only by the tooltip thread.
  Display* display = nullptr;
  XftFont* font = nullptr;
  FeedbackWindow current;
  std::optional<Window> current_tooltip;  // the feedback window on screen, if any
  FeedbackWindow note;  // the lasting note near the top of the screen
  DwellRingWindow ring;
  std::vector<ScreenRect> keep_clear;  // the question boxes on screen
  Atom net_wm_state = 0, net_wm_state_above = 0, net_wm_window_type = 0, net_wm_window_type_tooltip = 0;
  std::chrono::steady_clock::time_point last_raise{};

  Impl(TrackerState& s, std::string f) : state(s), font_file(std::move(f)) {
    wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  }
  ~Impl() {
    if (wake_fd >= 0) close(wake_fd);
  }

  void wake() {
    if (wake_fd < 0) return;
    const uint64_t one = 1;
    // A full counter still leaves the descriptor readable, so a failed write loses nothing.
    [[maybe_unused]] ssize_t n = write(wake_fd, &one, sizeof one);
  }

  void run();
  bool set_up();
  void tear_down();
  void create_tooltip(const TooltipRequest& r);
  void show_note(const TooltipRequest& r);
  void make_window(FeedbackWindow& w, const TooltipRequest& r);
  TooltipGeometry place(const TooltipRequest& r);
  void destroy(FeedbackWindow& w);
  void destroy_current();
  void draw(const FeedbackWindow& w);
  void place(FeedbackWindow& w);
  void handle_events();
  void update_ring(const DwellRingRequest& r);
  void draw_ring();
  void destroy_ring();
};

bool TooltipThread::Impl::set_up() {
  display = open_x_display();
  if (!display) {
    std::printf("Feedback windows are unavailable: cannot open the X display; start Quorin inside the desktop session\n");
    std::fflush(stdout);
    return false;
  }
  std::error_code ec;
  if (!font_file.empty() && std::filesystem::exists(font_file, ec)) {
    // Must come before XftFontOpen, which searches the current configuration; without the file the
    // name can still match an installed font or fall back to monospace.
    FcConfigAppFontAddFile(FcConfigGetCurrent(), reinterpret_cast<const FcChar8*>(font_file.c_str()));
  }
  const int screen = DefaultScreen(display);
  font = XftFontOpen(display, screen, XFT_FAMILY, XftTypeString, "Ubuntu Mono", XFT_FAMILY, XftTypeString,
                     "monospace", XFT_SIZE, XftTypeDouble, static_cast<double>(kTooltipFontSize), nullptr);
  net_wm_state = XInternAtom(display, "_NET_WM_STATE", False);
  net_wm_state_above = XInternAtom(display, "_NET_WM_STATE_ABOVE", False);
  net_wm_window_type = XInternAtom(display, "_NET_WM_WINDOW_TYPE", False);
  net_wm_window_type_tooltip = XInternAtom(display, "_NET_WM_WINDOW_TYPE_TOOLTIP", False);
  return true;
}

void TooltipThread::Impl::tear_down() {
  if (!display) return;
  destroy_current();
  destroy(note);
  destroy_ring();
  if (font) XftFontClose(display, font);
  XCloseDisplay(display);
  display = nullptr;
}

void TooltipThread::Impl::destroy(FeedbackWindow& w) {
  if (!w.window) return;
  const int screen = DefaultScreen(display);
  Visual* visual = DefaultVisual(display, screen);
  const Colormap cmap = DefaultColormap(display, screen);
  if (w.draw) XftDrawDestroy(w.draw);
  XftColorFree(display, visual, cmap, &w.fg);
  XftColorFree(display, visual, cmap, &w.bg);
  XDestroyWindow(display, w.window);
  // Back to the blank state, so that a second destroy does nothing and make_window starts from
  // empty fields.
  w = FeedbackWindow{};
}

void TooltipThread::Impl::destroy_current() {
  destroy(current);
  current_tooltip.reset();
}

void TooltipThread::Impl::create_tooltip(const TooltipRequest& r) {
  destroy_current();
  if (r.text == "hide") {
    XFlush(display);
    return;
  }
  make_window(current, r);
  current_tooltip = current.window;
}

void TooltipThread::Impl::show_note(const TooltipRequest& r) {
  destroy(note);
  if (r.text != "hide") make_window(note, r);
  XFlush(display);
}

TooltipGeometry TooltipThread::Impl::place(const TooltipRequest& r) {
  const int width = state.screen_width.load(), height = state.screen_height.load();
  const bool centred = r.mouseX.kind == TooltipCoord::Kind::Center || r.mouseY.kind == TooltipCoord::Kind::Center;
  if (!centred) return tooltip_geometry(r.text, r.mouseX, r.mouseY, width, height);
  // A centred window goes on one monitor, never across a seam.
  std::vector<MonitorRect> monitors;
  const Window root = DefaultRootWindow(display);
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  if (monitor_list) {
    monitors = monitor_list();
  } else if (XRRQueryExtension(display, &event_base, &error_base) && XRRQueryVersion(display, &major, &minor) &&
             (major > 1 || (major == 1 && minor >= 5))) {
    int n = 0;
    XRRMonitorInfo* list = XRRGetMonitors(display, root, True, &n);
    for (int i = 0; list && i < n; ++i)
      monitors.push_back({list[i].x, list[i].y, list[i].width, list[i].height, list[i].primary != 0});
    if (list) XRRFreeMonitors(list);
  }
  if (monitors.size() < 2) return tooltip_geometry(r.text, r.mouseX, r.mouseY, width, height);
  std::optional<std::pair<double, double>> pointer;
  if (pointer_hint) {
    pointer = pointer_hint();
  } else {
    Window root_back = 0, child = 0;
    int x = 0, y = 0, wx = 0, wy = 0;
    unsigned mask = 0;
    if (XQueryPointer(display, root, &root_back, &child, &x, &y, &wx, &wy, &mask)) pointer = {{x, y}};
  }
  const std::optional<MonitorRect> monitor = monitor_for(monitors, pointer);
  return tooltip_geometry_on(r.text, r.mouseX, r.mouseY, width, height, *monitor);
}

void TooltipThread::Impl::make_window(FeedbackWindow& current, const TooltipRequest& r) {
  const TooltipGeometry g = place(r);
  const int screen = DefaultScreen(display);
  Visual* visual = DefaultVisual(display, screen);
  const Colormap cmap = DefaultColormap(display, screen);
  if (!XftColorAllocName(display, visual, cmap, r.color.c_str(), &current.fg))
    XftColorAllocName(display, visual, cmap, "#000000", &current.fg);
  if (!XftColorAllocName(display, visual, cmap, r.bg.c_str(), &current.bg))
    XftColorAllocName(display, visual, cmap, "#ffffff", &current.bg);

  XSetWindowAttributes attrs{};
  attrs.override_redirect = True;
  attrs.background_pixel = current.bg.pixel;
  attrs.event_mask = ExposureMask | VisibilityChangeMask;
  current.home_x = g.x_px();
  current.home_y = g.y_px();
  current.width = g.width;
  current.height = g.height;
  const ScreenRect at = clear_of({current.home_x, current.home_y, g.width, g.height}, keep_clear,
                                 state.screen_width.load(), state.screen_height.load());
  current.x = at.x;
  current.y = at.y;
  const Window w = XCreateWindow(display, RootWindow(display, screen), at.x, at.y,
                                 static_cast<unsigned>(g.width), static_cast<unsigned>(g.height), 0, CopyFromParent,
                                 InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel | CWEventMask, &attrs);
  current.window = w;
  current.text = r.text;

  XStoreName(display, w, r.text.c_str());
  XClassHint class_hint{const_cast<char*>("quorin-feedback"), const_cast<char*>("QuorinFeedback")};
  XSetClassHint(display, w, &class_hint);
  // Never takes the keyboard focus, and pointer clicks fall through to what lies below.
  XWMHints hints{};
  hints.flags = InputHint;
  hints.input = False;
  XSetWMHints(display, w, &hints);
  XShapeCombineRectangles(display, w, ShapeInput, 0, 0, nullptr, 0, ShapeSet, Unsorted);
  XChangeProperty(display, w, net_wm_state, XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&net_wm_state_above), 1);
  XChangeProperty(display, w, net_wm_window_type, XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&net_wm_window_type_tooltip), 1);
  current.draw = XftDrawCreate(display, w, visual, cmap);
  XMapRaised(display, w);
  XFlush(display);
}

void TooltipThread::Impl::place(FeedbackWindow& w) {
  if (!w.window) return;
  const ScreenRect at = clear_of({w.home_x, w.home_y, w.width, w.height}, keep_clear, state.screen_width.load(),
                                 state.screen_height.load());
  if (at.x == w.x && at.y == w.y) return;
  w.x = at.x;
  w.y = at.y;
  XMoveWindow(display, w.window, at.x, at.y);
  // Moved out of a question's way, it stays above the other windows.
  XRaiseWindow(display, w.window);
}

int dwell_ring_radius(int screen_height) {
  // Scales with the height: 20 at 1080 and 40 at 2160. Integer division gives 8 at 480, which the
  // minimum raises to 14. A height of 0 or less is taken as 1080.
  return std::max(14, (screen_height > 0 ? screen_height : 1080) * 20 / 1080);
}

// Creates the ring on first use, afterwards moves it, unmaps it when hidden and maps it again for
// the next dwell. Window, mask and colours are made once per radius, which keeps an ordinary
// update down to a move and a repaint.
void TooltipThread::Impl::update_ring(const DwellRingRequest& r) {
  if (!r.visible) {
    if (ring.window && ring.mapped) {
      XUnmapWindow(display, ring.window);
      ring.mapped = false;
      XFlush(display);
    }
    return;
  }
  const int radius = dwell_ring_radius(state.screen_height.load());
  // The shape mask is cut for one radius, so a new radius needs a new window.
  if (ring.window && ring.radius != radius) destroy_ring();  // the screen changed size
  const int screen = DefaultScreen(display);
  Visual* visual = DefaultVisual(display, screen);
  const Colormap cmap = DefaultColormap(display, screen);
  const int side = 2 * radius;
  const int x = to_pixel(r.x - radius, -32768, 32767);
  const int y = to_pixel(r.y - radius, -32768, 32767);
  if (!ring.window) {
    XftColorAllocName(display, visual, cmap, kDwellRingColor, &ring.fill);
    XftColorAllocName(display, visual, cmap, "#e8e8e8", &ring.track);
    XftColorAllocName(display, visual, cmap, "#000000", &ring.edge);
    XSetWindowAttributes attrs{};
    attrs.override_redirect = True;
    attrs.background_pixel = ring.track.pixel;
    attrs.event_mask = ExposureMask | VisibilityChangeMask;
    ring.window = XCreateWindow(display, RootWindow(display, screen), x, y, static_cast<unsigned>(side),
                                static_cast<unsigned>(side), 0, CopyFromParent, InputOutput, CopyFromParent,
                                CWOverrideRedirect | CWBackPixel | CWEventMask, &attrs);
    ring.radius = radius;
    XStoreName(display, ring.window, "dwell");
    XClassHint class_hint{const_cast<char*>("quorin-dwell"), const_cast<char*>("QuorinDwell")};
    XSetClassHint(display, ring.window, &class_hint);
    XWMHints hints{};
    hints.flags = InputHint;
    hints.input = False;
    XSetWMHints(display, ring.window, &hints);
    // Clicks fall through to what lies below: the ring never takes the click it
    // announces.
    XShapeCombineRectangles(display, ring.window, ShapeInput, 0, 0, nullptr, 0, ShapeSet, Unsorted);
    // A ring: the middle stays open, so that the target under the pointer shows.
    const Pixmap mask = XCreatePixmap(display, ring.window, static_cast<unsigned>(side), static_cast<unsigned>(side), 1);
    GC mask_gc = XCreateGC(display, mask, 0, nullptr);
    // In this one-bit mask, pixels set to 1 belong to the window. A new pixmap has undefined
    // contents, so it is cleared first; then the disc is set and the hole cleared again.
    XSetForeground(display, mask_gc, 0);
    XFillRectangle(display, mask, mask_gc, 0, 0, static_cast<unsigned>(side), static_cast<unsigned>(side));
    XSetForeground(display, mask_gc, 1);
    XFillArc(display, mask, mask_gc, 0, 0, static_cast<unsigned>(side), static_cast<unsigned>(side), 0, 360 * 64);
    XSetForeground(display, mask_gc, 0);
    // For radius 20 the hole has radius 8, so its square starts at 12 and is 16 wide. The same
    // figure in draw_ring places the inner outline and must match this one.
    const int hole = radius * 2 / 5;
    XFillArc(display, mask, mask_gc, radius - hole, radius - hole, static_cast<unsigned>(2 * hole),
             static_cast<unsigned>(2 * hole), 0, 360 * 64);
    XShapeCombineMask(display, ring.window, ShapeBounding, 0, 0, mask, ShapeSet);
    XFreeGC(display, mask_gc);
    XFreePixmap(display, mask);
    XChangeProperty(display, ring.window, net_wm_state, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&net_wm_state_above), 1);
    XChangeProperty(display, ring.window, net_wm_window_type, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&net_wm_window_type_tooltip), 1);
    ring.gc = XCreateGC(display, ring.window, 0, nullptr);
  } else {
    XMoveWindow(display, ring.window, x, y);
  }
  ring.progress = std::clamp(r.progress, 0.0, 1.0);
  if (!ring.mapped) {
    XMapRaised(display, ring.window);
    ring.mapped = true;
  }
  draw_ring();
}

void TooltipThread::Impl::draw_ring() {
  if (!ring.window || !ring.mapped) return;
  const unsigned side = static_cast<unsigned>(2 * ring.radius);
  XSetForeground(display, ring.gc, ring.track.pixel);
  XFillRectangle(display, ring.window, ring.gc, 0, 0, side, side);
  // Filled clockwise from twelve o'clock.
  XSetForeground(display, ring.gc, ring.fill.pixel);
  // X counts angles in 64ths of a degree, anticlockwise from three o'clock, hence the start at 90
  // * 64 and the negative sweep. A progress of 0.25 gives -5760, a quarter turn.
  XFillArc(display, ring.window, ring.gc, 0, 0, side, side, 90 * 64, -static_cast<int>(ring.progress * 360 * 64));
  XSetForeground(display, ring.gc, ring.edge.pixel);
  XSetLineAttributes(display, ring.gc, 2, LineSolid, CapButt, JoinMiter);
  XDrawArc(display, ring.window, ring.gc, 1, 1, side - 2, side - 2, 0, 360 * 64);
  const int hole = ring.radius * 2 / 5;
  XDrawArc(display, ring.window, ring.gc, ring.radius - hole, ring.radius - hole, static_cast<unsigned>(2 * hole),
           static_cast<unsigned>(2 * hole), 0, 360 * 64);
  XFlush(display);
}

void TooltipThread::Impl::destroy_ring() {
  if (!ring.window) return;
  const int screen = DefaultScreen(display);
  Visual* visual = DefaultVisual(display, screen);
  const Colormap cmap = DefaultColormap(display, screen);
  if (ring.gc) XFreeGC(display, ring.gc);
  XftColorFree(display, visual, cmap, &ring.fill);
  XftColorFree(display, visual, cmap, &ring.track);
  XftColorFree(display, visual, cmap, &ring.edge);
  XDestroyWindow(display, ring.window);
  ring = DwellRingWindow{};
}

void TooltipThread::Impl::draw(const FeedbackWindow& current) {
  if (!current.window || !current.draw) return;
  const int W = current.width, H = current.height;
  XftDrawRect(current.draw, &current.bg, 0, 0, static_cast<unsigned>(W), static_cast<unsigned>(H));
  // A 2-pixel solid border in the text colour.
  constexpr int b = 2;
  XftDrawRect(current.draw, &current.fg, 0, 0, static_cast<unsigned>(W), b);
  XftDrawRect(current.draw, &current.fg, 0, H - b, static_cast<unsigned>(W), b);
  XftDrawRect(current.draw, &current.fg, 0, 0, b, static_cast<unsigned>(H));
  XftDrawRect(current.draw, &current.fg, W - b, 0, b, static_cast<unsigned>(H));
  if (font && !current.text.empty()) {
    const auto* utf8 = reinterpret_cast<const FcChar8*>(current.text.data());
    const int len = static_cast<int>(current.text.size());
    XGlyphInfo ext{};
    XftTextExtentsUtf8(display, font, utf8, len, &ext);
    // Centred by the advance width of the text. The y is that of the baseline: with height 34,
    // ascent 15 and descent 5 it is 7 + 15 = 22.
    const int tx = (W - ext.xOff) / 2;
    const int ty = (H - (font->ascent + font->descent)) / 2 + font->ascent;
    XftDrawStringUtf8(current.draw, &current.fg, font, tx, ty, utf8, len);
  }
  XFlush(display);
}

void TooltipThread::Impl::handle_events() {
  while (XPending(display) > 0) {
    XEvent ev;
    XNextEvent(display, &ev);
    if (ring.window && ev.xany.window == ring.window) {
      // Expose events come in a series and count is 0 on the last, so one full repaint covers them
      // all.
      if (ev.type == Expose && ev.xexpose.count == 0) draw_ring();
      if (ev.type == VisibilityNotify && ev.xvisibility.state != VisibilityUnobscured) {
        XRaiseWindow(display, ring.window);
        XFlush(display);
      }
      continue;
    }
    FeedbackWindow* w = ev.xany.window == current.window ? &current : ev.xany.window == note.window ? &note : nullptr;
    // Events can still arrive for a window already destroyed; they match neither slot. The second
    // check stops a zero window id from matching a blank one.
    if (!w || !w->window) continue;
    if (ev.type == Expose && ev.xexpose.count == 0) {
      draw(*w);
    } else if (ev.type == VisibilityNotify && ev.xvisibility.state != VisibilityUnobscured) {
      // Keep above windows mapped later, but never fight another always-on-top
      // window faster than a few times a second.
      const auto now = std::chrono::steady_clock::now();
      if (now - last_raise > std::chrono::milliseconds(200)) {
        last_raise = now;
        XRaiseWindow(display, w->window);
        XFlush(display);
      }
    }
  }
}

void TooltipThread::Impl::run() {
  const bool have_display = set_up();
  for (;;) {
    std::deque<Posted> batch;
    std::optional<DwellRingRequest> ring_now;
    std::optional<std::vector<ScreenRect>> clear_now;
    unsigned long long ring_count = 0, clear_count = 0;
    bool stopping = false;
    {
      std::lock_guard lock(mutex);
      batch.swap(queue);
      ring_now.swap(ring_request);
      clear_now.swap(clear_request);
      clear_count = std::exchange(clear_posts, 0);
      ring_count = std::exchange(ring_posts, 0);
      stopping = stop;
    }
    if (clear_now && have_display) {
      keep_clear = std::move(*clear_now);
      place(current);
      place(note);
      XFlush(display);
    }
    for (const Posted& p : batch) {
      if (!have_display) continue;
      if (p.note) {
        show_note(p.request);
      } else {
        create_tooltip(p.request);
      }
    }
    if (ring_now && have_display) update_ring(*ring_now);
    if (!batch.empty() || ring_count > 0 || clear_count > 0) {
      if (have_display) XSync(display, False);
      std::lock_guard lock(mutex);
      done += batch.size() + ring_count + clear_count;
      done_cv.notify_all();
    }
    if (stopping) break;
    if (have_display) handle_events();

    pollfd fds[2] = {{wake_fd, POLLIN, 0}, {have_display ? ConnectionNumber(display) : -1, POLLIN, 0}};
    if (poll(fds, 2, -1) > 0 && (fds[0].revents & POLLIN)) {
      uint64_t count = 0;
      [[maybe_unused]] ssize_t n = read(wake_fd, &count, sizeof count);
    }
  }
  tear_down();
}

std::optional<unsigned long> TooltipThread::current_tooltip() const { return impl_->current_tooltip; }

TooltipThread::TooltipThread(TrackerState& state, std::string font_file)
    : impl_(std::make_unique<Impl>(state, std::move(font_file))) {}

TooltipThread::~TooltipThread() {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->stop = true;
  }
  impl_->wake();
  // The thread may not have been started. The join comes before the members are destroyed, because
  // the thread uses them until it ends.
  if (impl_->thread.joinable()) impl_->thread.join();
}

void TooltipThread::start() {
  if (!impl_->thread.joinable()) impl_->thread = std::thread([this] { impl_->run(); });
}

void TooltipThread::set_pointer_hint(std::function<std::optional<std::pair<double, double>>()> hint) {
  impl_->pointer_hint = std::move(hint);
}

void TooltipThread::set_monitor_list(std::function<std::vector<MonitorRect>()> list) {
  impl_->monitor_list = std::move(list);
}

void TooltipThread::show_tooltip(const TooltipRequest& request) { post(request, false); }

void TooltipThread::show_note(const TooltipRequest& request) { post(request, true); }

void TooltipThread::post(const TooltipRequest& request, bool note) {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->queue.push_back({request, note});
    ++impl_->posted;
  }
  impl_->wake();
}

void TooltipThread::show_dwell_ring(const DwellRingRequest& request) {
  {
    std::lock_guard lock(impl_->mutex);
    // Overwrites a request that has not been taken yet, while ring_posts still counts it. Three
    // posts between two rounds draw once and add 3 to done, so done can reach posted.
    impl_->ring_request = request;
    ++impl_->ring_posts;
    ++impl_->posted;
  }
  impl_->wake();
}

void TooltipThread::keep_clear_of(std::vector<ScreenRect> areas) {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->clear_request = std::move(areas);
    ++impl_->clear_posts;
    ++impl_->posted;
  }
  impl_->wake();
}

bool TooltipThread::wait_until_done(std::chrono::milliseconds timeout) {
  std::unique_lock lock(impl_->mutex);
  // Fixed on entry, so posts made during the wait do not extend it. The result is false when time
  // runs out, as it does with requests pending and no thread started.
  const unsigned long long target = impl_->posted;
  return impl_->done_cv.wait_for(lock, timeout, [&] { return impl_->done >= target; });
}

}  // namespace quorin
