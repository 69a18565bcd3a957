#pragma once
// Recording stand-ins for the desktop: a pointer clamped to a screen, and a
// feedback sink. Both write one line per call into a shared log, so tests can
// check what reached the desktop and in which order.
#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "base/interfaces.h"
#include "base/landmarks.h"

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
    reads = 0;
  }

  double x, y;
  int width, height;
  int reads = 0;
  std::vector<std::string> log;
  std::vector<std::pair<int, int>> moves;
  std::vector<std::pair<int, int>> scrolls;
  std::vector<TooltipRequest> tooltips;

 private:
  static std::string name(MouseButton b) { return b == MouseButton::Left ? "left" : "right"; }
};

// A synthetic face whose signals come out at chosen values: the head measure of
// mode 1 at the default speed (one offset unit is 1/400 of the frame), each
// eye's value and the mouth's value.
struct Face {
  double headX = 0.0, headY = 0.0;  // head offset units
  double leftEye = 20.0, rightEye = 20.0;  // eye values; 0 or below closes the lids
  double kiss = 50.0;  // 50 relaxed; a pucker lowers it
};

inline LandmarkArray make_face(const Face& f) {
  LandmarkArray lm;
  for (auto& p : lm) p = {0.5, 0.5, 0.0};
  // Raw head values 256 + offset: exact in binary for whole and half offsets.
  lm[6] = {(256.0 + f.headX) / 400.0, (256.0 + f.headY) / 400.0, 0.0};

  // Each over-eye span is 3 x 0.04 = 0.12; an eye value v needs a lid gap g with
  // 3g / 0.12 * 50 - 9 = v.
  auto eye = [&lm](const int (&over_top)[3], const int (&over_bottom)[3], const int (&top)[3],
                   const int (&bottom)[3], double cx, double value) {
    const double gap = value > 0.0 ? (value + 9.0) * 0.12 / 150.0 : 0.0;
    for (int k = 0; k < 3; ++k) {
      lm[over_top[k]] = {cx, 0.38, 0.0};
      lm[over_bottom[k]] = {cx, 0.42, 0.0};
      lm[top[k]] = {cx, 0.40 - gap / 2, 0.0};
      lm[bottom[k]] = {cx, 0.40 + gap / 2, 0.0};
    }
  };
  eye({258, 257, 259}, {254, 253, 252}, {385, 386, 387}, {373, 374, 380}, 0.6, f.rightEye);
  eye({28, 27, 29}, {22, 23, 24}, {158, 159, 160}, {153, 145, 144}, 0.4, f.leftEye);

  // Iris distance 0.1; the mouth width w across three point pairs gives
  // kiss = (3w / 0.1 - 1) * 50.
  lm[469] = {0.45, 0.40, 0.0};
  lm[476] = {0.55, 0.40, 0.0};
  const double w = 0.1 * (f.kiss / 50.0 + 1.0) / 3.0;
  for (int i : {178, 80, 41}) lm[i] = {0.5 - w / 2, 0.7, 0.0};
  for (int i : {318, 415, 272}) lm[i] = {0.5 + w / 2, 0.7, 0.0};
  return lm;
}

}  // namespace quorin::testing
