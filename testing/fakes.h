#pragma once
// The recording stand-in for the desktop: a pointer clamped to a screen and a
// feedback sink. Every call writes one line into a shared log, so tests can check
// what reached the desktop and in which order.
#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "base/interfaces.h"

namespace quorin::testing {

inline std::string coord(const TooltipCoord& c) {
  switch (c.kind) {
    case TooltipCoord::Kind::Number: {
      std::ostringstream out;
      out << c.value;
      return out.str();
    }
    case TooltipCoord::Kind::Center: return "center";
    case TooltipCoord::Kind::Empty: return "-";
  }
  return "?";
}

class FakeDesktop : public PointerAccess, public Feedback {
 public:
  FakeDesktop(double x = 500, double y = 400, int width = 1000, int height = 800)
      : x(x), y(y), width(width), height(height) {}

  std::pair<double, double> get_mouse_position() override {
    ++reads;
    return {x, y};
  }
  void set_mouse_position(int dx, int dy) override {
    moves.emplace_back(dx, dy);
    x = std::clamp(x + dx, 0.0, width - 1.0);
    y = std::clamp(y + dy, 0.0, height - 1.0);
    log.push_back("move " + std::to_string(dx) + " " + std::to_string(dy));
  }
  void press(MouseButton b) override { log.push_back("press " + name(b)); }
  void release(MouseButton b) override { log.push_back("release " + name(b)); }
  void scroll(int h, int v) override {
    scrolls.emplace_back(h, v);
    log.push_back("scroll " + std::to_string(h) + " " + std::to_string(v));
  }
  void show_tooltip(const TooltipRequest& r) override {
    tooltips.push_back(r);
    log.push_back("tooltip '" + r.text + "' " + r.color + " " + r.bg + " " + coord(r.mouseX) +
                  "," + coord(r.mouseY));
  }
  // The dwell ring's requests are kept apart from the log.
  void show_dwell_ring(const DwellRingRequest& r) override { rings.push_back(r); }

  void show_note(const TooltipRequest& r) override {
    notes.push_back(r);
    log.push_back("note '" + r.text + "' " + r.color + " " + r.bg + " " + coord(r.mouseX) + "," +
                  coord(r.mouseY));
  }

  // The log lines of the pointer: every line but the feedback requests' and notes'.
  std::vector<std::string> pointer_log() const {
    std::vector<std::string> out;
    for (const auto& l : log)
      if (l.rfind("tooltip ", 0) != 0 && l.rfind("note ", 0) != 0) out.push_back(l);
    return out;
  }
  // The log lines that start with `prefix`.
  std::vector<std::string> lines(const std::string& prefix) const {
    std::vector<std::string> out;
    for (const auto& l : log)
      if (l.rfind(prefix, 0) == 0) out.push_back(l);
    return out;
  }
  void clear() {
    log.clear();
    moves.clear();
    scrolls.clear();
    tooltips.clear();
    notes.clear();
    rings.clear();
    reads = 0;
  }

  double x, y;
  int width, height;
  int reads = 0;
  std::vector<std::string> log;
  std::vector<std::pair<int, int>> moves;
  std::vector<std::pair<int, int>> scrolls;
  std::vector<TooltipRequest> tooltips;
  std::vector<TooltipRequest> notes;
  std::vector<DwellRingRequest> rings;

 private:
  static std::string name(MouseButton b) { return b == MouseButton::Left ? "left" : "right"; }
};

}  // namespace quorin::testing
