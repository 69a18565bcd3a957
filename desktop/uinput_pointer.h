#pragma once
// Pointer injection on Wayland sessions: a virtual absolute pointer made through
// /dev/uinput by the pointer helper quorin-pointer (<prefix>/libexec/quorin/),
// the only part of Quorin that opens that device. quorin starts the helper and
// writes it the commands of pointer/pointer_protocol.h; the commands go through
// a small link so that they can be checked without the helper.
#include <iosfwd>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "desktop/platform.h"

namespace quorin {

class PointerCommandLink {
 public:
  virtual ~PointerCommandLink() = default;
  // Sends one command (without its newline); returns 0 or a positive errno value.
  virtual int send(const std::string& command) = 0;
};

// The axis value that lands in the middle of pixel `pos` on an axis `extent`
// pixels long; positions outside the axis are clamped to it.
int uinput_abs_value(double pos, int extent);

// What is known about this machine when the helper cannot make the virtual
// pointer, and the fix that follows from it.
struct UinputAccess {
  int error = 0;                   // errno of the helper's failed attempt
  bool device_exists = false;      // /dev/uinput is there (module loaded or static node)
  bool rule_installed = false;     // the udev rule is in a folder udev reads
  bool helper_privileged = false;  // the helper is set-group-ID quorin-uinput
  std::string helper;              // the helper's path
  std::string rule_file;           // the rule shipped with this build, when there is one
};

inline constexpr const char* kUinputRuleName = "70-quorin-uinput.rules";
// The system group that udev gives /dev/uinput to; no user is a member, only
// the helper's file.
inline constexpr const char* kUinputGroup = "quorin-uinput";

// The folders udev reads rules from.
const std::vector<std::string>& udev_rule_dirs();

// <folder of the executable>/../libexec/quorin/quorin-pointer: where an
// installed tree and a build tree both have the helper.
std::string pointer_helper_path();

// Looks at the machine: the device, the rule in udev's folders, the helper's
// mode, and the rule in the data folder of a build that is not installed.
UinputAccess probe_uinput_access(int error, const std::string& helper);

// One sentence: why the virtual pointer cannot be made and the exact commands
// that mend it here. With the rule and the helper installed (a package,
// `sudo cmake --install`) udev only has to apply the rule; otherwise the
// commands install them.
std::string uinput_fix(const UinputAccess& access);

class UinputPointerBackend final : public PointerBackend {
 public:
  UinputPointerBackend(std::unique_ptr<PointerCommandLink> link, std::ostream& out);
  // Starts the installed helper; null with `why` filled when it cannot make
  // the virtual pointer.
  static std::unique_ptr<UinputPointerBackend> create(std::ostream& out, std::string& why);
  // The same with the helper started as `argv`.
  static std::unique_ptr<UinputPointerBackend> start_helper(const std::vector<std::string>& argv, std::ostream& out,
                                                            std::string& why);

  // A Wayland compositor never tells a client where the pointer is.
  std::optional<std::pair<double, double>> query_pointer() override { return std::nullopt; }
  void warp(double x, double y, int screen_width, int screen_height) override;
  // Head motion goes through the helper's relative pointer.
  bool moves_relatively() const override { return true; }
  void step(int dx, int dy) override;
  void button(MouseButton button, bool down) override;
  void scroll(int horizontal, int vertical) override;
  // Ends the helper's input: it lets go of any button still down on the device
  // and destroys it. Later requests do nothing.
  void close() override;
  // False once a command could not be written, or after close().
  bool delivered() const override;

 private:
  void send(const std::string& command);
  mutable std::mutex mutex_;  // close() may come from another thread than the requests
  std::unique_ptr<PointerCommandLink> link_;
  std::ostream& out_;
  bool failure_reported_ = false;
  bool last_failed_ = false;  // the last command did not reach the helper
};

}  // namespace quorin
