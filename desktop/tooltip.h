#pragma once
// Feedback windows: small borderless, always-on-top coloured labels, made and
// destroyed by a thread of their own with its own X connection. Every other
// thread only posts requests, which are carried out one at a time in posting
// order. At most one feedback window exists at a time; beside it, the dwell
// ring. Free of Xlib, so that Qt
// code may include it.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/interfaces.h"
#include "base/tracker_state.h"
#include "desktop/keep_clear.h"
#include "desktop/platform.h"

namespace quorin {

// Size and position of one feedback window.
struct TooltipGeometry {
  int width = 0, height = 0;
  double x = 0.0, y = 0.0;  // before truncation
  int x_px() const;         // truncated toward zero, within X's 16-bit range
  int y_px() const;
  // "WxH+X+Y", for example 20x20+1060+560.
  std::string text() const;
};

// The dwell ring's fill: blue, apart from the gesture squares' green, olive,
// red and teal.
inline constexpr const char* kDwellRingColor = "#2f5bff";
// The dwell ring's outer radius on a screen that high: 20 pixels on 1080 lines,
// at least 14.
int dwell_ring_radius(int screen_height);

inline constexpr int kTooltipFontSize = 20;  // also the width per character and a square's side
inline constexpr int kTooltipGap = 40;

// "" gives a 20x20 square; other text 20 pixels per character by 34. Each axis:
// "center" centres on the screen; a reference beyond extent - size - 40 puts the
// window before it, otherwise after it, `size + 40` away.
TooltipGeometry tooltip_geometry(std::string_view text, const TooltipCoord& mouseX, const TooltipCoord& mouseY,
                                 int screen_width, int screen_height);

// The monitor a centred window goes on: the one holding the pointer (when its
// position is known), else the primary one, else the first. Nothing for an
// empty list.
std::optional<MonitorRect> monitor_for(const std::vector<MonitorRect>& monitors,
                                       const std::optional<std::pair<double, double>>& pointer);

// tooltip_geometry() for a window with a "center" coordinate on a desktop of
// several monitors: laid out on `monitor` as on a screen of its size (a number
// given with it scaled from the whole screen to the monitor), so that it never
// lies across a seam. Requests without "center" are placed as by
// tooltip_geometry(), near the pointer wherever it is.
TooltipGeometry tooltip_geometry_on(std::string_view text, const TooltipCoord& mouseX, const TooltipCoord& mouseY,
                                    int screen_width, int screen_height, const MonitorRect& monitor);

// Number of characters (UTF-8 code points) of `text`.
size_t character_count(std::string_view text);

class TooltipThread final : public Feedback {
 public:
  // `font_file` is loaded through fontconfig when the thread starts (may be
  // empty or missing: the monospace family then serves).
  TooltipThread(TrackerState& state, std::string font_file);
  // Stops the thread (it ends within one turn of its loop) and joins it.
  ~TooltipThread() override;
  TooltipThread(const TooltipThread&) = delete;
  TooltipThread& operator=(const TooltipThread&) = delete;

  void start();
  // Queues the request and returns at once; accepted before start() as well.
  void show_tooltip(const TooltipRequest& request) override;
  // The note has a window of its own, made and destroyed in the same order.
  void show_note(const TooltipRequest& request) override;

  // Moves, fills or hides the dwell ring, a window of its own that neither
  // replaces nor is replaced by the feedback window; only the latest request
  // not yet carried out is.
  void show_dwell_ring(const DwellRingRequest& request) override;
  // Where the pointer is, for desktops whose X display cannot say (Wayland:
  // XWayland sees the pointer only over its own windows); without it the X
  // display is asked. Set before start(); called on the tooltip thread.
  void set_pointer_hint(std::function<std::optional<std::pair<double, double>>()> hint);
  // The monitors, in place of XRandR's list on the thread's own connection
  // (tests). Set before start(); called on the tooltip thread.
  void set_monitor_list(std::function<std::vector<MonitorRect>()> list);
  // The question boxes now on screen: the feedback window and the note keep
  // clear of them (moved above or below), now and when made later; an empty
  // list puts them back where their requests put them. Callable from any thread.
  void keep_clear_of(std::vector<ScreenRect> areas);
  // For tests: waits until every request posted so far has been carried out.
  bool wait_until_done(std::chrono::milliseconds timeout);
  // For tests, after wait_until_done: the feedback window on screen, if any.
  std::optional<unsigned long> current_tooltip() const;

 private:
  void post(const TooltipRequest& request, bool note);
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace quorin
