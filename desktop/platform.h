#pragma once
// The desktop's outside world, each behind a small interface so that the screen
// and pointer logic runs unchanged against fakes: the monitor list, the wall
// clock, child processes and the pointer-injection device.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/interfaces.h"

namespace quorin {

// One monitor: its top-left corner on the desktop and its size, in pixels, and
// whether the desktop counts it as the primary one.
struct MonitorRect {
  int x = 0, y = 0, width = 0, height = 0;
  bool primary = false;
};

class MonitorSource {
 public:
  virtual ~MonitorSource() = default;
  // The current monitors; throws std::exception when they cannot be listed.
  virtual std::vector<MonitorRect> list_monitors() = 0;
};

class Clock {
 public:
  virtual ~Clock() = default;
  // Wall-clock time in whole seconds (truncated).
  virtual long long now_seconds() = 0;
};

class SystemClock final : public Clock {
 public:
  long long now_seconds() override;
};

struct ProcessResult {
  int exit_status = 0;  // the exit code, or 128 + signal number when killed
  std::string output;   // everything the child wrote to standard output
};

class ProcessRunner {
 public:
  virtual ~ProcessRunner() = default;
  // Runs argv[0] (looked up on PATH) with the given arguments, no shell,
  // standard output captured, and waits for it. Throws std::system_error when
  // the program cannot be started.
  virtual ProcessResult run(const std::vector<std::string>& argv) = 0;
};

// The device that really moves the pointer and presses buttons. Positions are
// absolute desktop pixels as reals; the backend turns them into whole pixels.
class PointerBackend {
 public:
  virtual ~PointerBackend() = default;
  // The pointer position, when this backend can read it back.
  virtual std::optional<std::pair<double, double>> query_pointer() = 0;
  // Puts the pointer at (x, y) on a desktop of the given size.
  virtual void warp(double x, double y, int screen_width, int screen_height) = 0;
  // Whether head motion goes through step() rather than warp(): where the
  // desktop never says where the pointer is, a step from wherever it is keeps
  // what another device did, where an absolute position would undo it.
  virtual bool moves_relatively() const { return false; }
  // Moves the pointer (dx, dy) pixels from wherever it is.
  virtual void step(int /*dx*/, int /*dy*/) {}
  virtual void button(MouseButton button, bool down) = 0;
  // Whole notches: positive horizontal scrolls right, positive vertical up.
  virtual void scroll(int horizontal, int vertical) = 0;
  // Lets go of the device as the process ends; later requests do nothing.
  virtual void close() {}
  // Whether requests reach the pointer: false where none can (no device, a
  // helper that stopped taking them).
  virtual bool delivered() const { return true; }
};

// Used when no injection device could be set up: every request is dropped.
class NullPointerBackend final : public PointerBackend {
 public:
  std::optional<std::pair<double, double>> query_pointer() override { return std::nullopt; }
  void warp(double, double, int, int) override {}
  void button(MouseButton, bool) override {}
  void scroll(int, int) override {}
  bool delivered() const override { return false; }
};

// Converts a real pixel coordinate to a whole pixel, truncating toward zero;
// values outside [lo, hi] (and NaN) are clamped first, so that no conversion
// can overflow.
int to_pixel(double value, int lo, int hi);

}  // namespace quorin
