#pragma once
// Pointer injection on Wayland sessions: a virtual absolute pointer made through
// /dev/uinput (libevdev), with left and right buttons and both wheels. The
// events go through a small writer so that the sequence can be checked without
// the kernel device.
#include <iosfwd>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "desktop/platform.h"

namespace quorin {

class UinputEventWriter {
 public:
  virtual ~UinputEventWriter() = default;
  // Writes one input event; returns 0 or a positive errno value.
  virtual int write(unsigned type, unsigned code, int value) = 0;
};

// Range of the device's ABS_X and ABS_Y axes; the compositor maps it onto the
// whole desktop.
inline constexpr int kUinputAbsMax = 65535;

// The axis value that lands in the middle of pixel `pos` on an axis `extent`
// pixels long; positions outside the axis are clamped to it.
int uinput_abs_value(double pos, int extent);

// What is known about this machine when /dev/uinput cannot be used, and the
// fix that follows from it.
struct UinputAccess {
  int error = 0;                // errno of the failed attempt
  bool device_exists = false;   // /dev/uinput is there (module loaded or static node)
  bool rule_installed = false;  // the udev rule is in a folder udev reads
  std::string rule_file;        // the rule shipped with this build, when there is one
};

inline constexpr const char* kUinputRuleName = "70-quorin-uinput.rules";

// The folders udev reads rules from.
const std::vector<std::string>& udev_rule_dirs();

// Looks at the machine: the device, the rule in udev's folders, and the rule in
// the data folder of a build that is not installed.
UinputAccess probe_uinput_access(int error);

// One sentence: why the virtual pointer cannot be made and the exact commands
// that mend it here. With the rule installed (a package, `cmake --install`) a
// new login is enough; otherwise the rule is named with the commands that
// install it.
std::string uinput_fix(const UinputAccess& access);

class UinputPointerBackend final : public PointerBackend {
 public:
  UinputPointerBackend(std::unique_ptr<UinputEventWriter> writer, std::ostream& out);
  // The kernel device; null with `why` filled when /dev/uinput cannot be used.
  static std::unique_ptr<UinputPointerBackend> create(std::ostream& out, std::string& why);

  // A Wayland compositor never tells a client where the pointer is.
  std::optional<std::pair<double, double>> query_pointer() override { return std::nullopt; }
  void warp(double x, double y, int screen_width, int screen_height) override;
  void button(MouseButton button, bool down) override;
  void scroll(int horizontal, int vertical) override;
  // Destroys the virtual device (a button still down on it comes up).
  void close() override;

 private:
  void emit(unsigned type, unsigned code, int value);
  std::mutex mutex_;  // close() may come from another thread than the requests
  std::unique_ptr<UinputEventWriter> writer_;
  std::ostream& out_;
  bool failure_reported_ = false;
};

}  // namespace quorin
