#include "desktop/uinput_pointer.h"

#include <libevdev/libevdev-uinput.h>
#include <libevdev/libevdev.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <system_error>

#include "desktop/resources.h"

namespace quorin {

namespace {

class LibevdevWriter final : public UinputEventWriter {
 public:
  LibevdevWriter(libevdev* dev, libevdev_uinput* uidev) : dev_(dev), uidev_(uidev) {}
  ~LibevdevWriter() override {
    libevdev_uinput_destroy(uidev_);
    libevdev_free(dev_);
  }
  int write(unsigned type, unsigned code, int value) override {
    const int rc = libevdev_uinput_write_event(uidev_, type, code, value);
    return rc < 0 ? -rc : 0;
  }

 private:
  libevdev* dev_;
  libevdev_uinput* uidev_;
};

}  // namespace

const std::vector<std::string>& udev_rule_dirs() {
  static const std::vector<std::string> dirs{"/etc/udev/rules.d", "/run/udev/rules.d", "/usr/local/lib/udev/rules.d",
                                             "/usr/lib/udev/rules.d", "/lib/udev/rules.d"};
  return dirs;
}

UinputAccess probe_uinput_access(int error) {
  namespace fs = std::filesystem;
  std::error_code ec;
  UinputAccess access;
  access.error = error;
  access.device_exists = fs::exists("/dev/uinput", ec);
  for (const std::string& dir : udev_rule_dirs())
    if (fs::exists(fs::path(dir) / kUinputRuleName, ec)) access.rule_installed = true;
  if (const std::string dir = data_dir(); !dir.empty()) {
    const fs::path shipped = fs::path(dir) / kUinputRuleName;
    if (fs::exists(shipped, ec)) access.rule_file = shipped.string();
  }
  return access;
}

std::string uinput_fix(const UinputAccess& access) {
  const std::string trigger = "sudo udevadm trigger --action=change --sysname-match=uinput";
  std::string text = "cannot create a virtual pointer through /dev/uinput (" + std::string(std::strerror(access.error)) +
                     ")";
  if (access.rule_installed) {
    if (!access.device_exists) return text + "; the uinput module is not loaded: run 'sudo modprobe uinput'";
    return text + "; the udev rule " + kUinputRuleName +
           " is installed but not yet in force for this login: log out and in again, or run '" + trigger + "'";
  }
  const std::string install = " /etc/udev/rules.d/ && sudo udevadm control --reload-rules && sudo modprobe uinput && " +
                              trigger + "'";
  if (access.rule_file.empty())
    return text + "; give this user write access to /dev/uinput by installing the udev rule: in Quorin's source " +
           "folder run 'sudo cp desktop/" + kUinputRuleName + install;
  return text + "; give this user write access to /dev/uinput by installing the udev rule: run 'sudo cp \"" +
         access.rule_file + "\"" + install;
}

int uinput_abs_value(double pos, int extent) {
  if (extent < 1) extent = 1;
  const double v = (pos + 0.5) * (kUinputAbsMax + 1.0) / extent;
  return to_pixel(v, 0, kUinputAbsMax);
}

UinputPointerBackend::UinputPointerBackend(std::unique_ptr<UinputEventWriter> writer, std::ostream& out)
    : writer_(std::move(writer)), out_(out) {}

std::unique_ptr<UinputPointerBackend> UinputPointerBackend::create(std::ostream& out, std::string& why) {
  libevdev* dev = libevdev_new();
  if (!dev) {
    why = "out of memory";
    return nullptr;
  }
  libevdev_set_name(dev, "Quorin virtual pointer");
  libevdev_set_id_bustype(dev, BUS_VIRTUAL);
  libevdev_enable_event_type(dev, EV_KEY);
  libevdev_enable_event_code(dev, EV_KEY, BTN_LEFT, nullptr);
  libevdev_enable_event_code(dev, EV_KEY, BTN_RIGHT, nullptr);
  libevdev_enable_event_type(dev, EV_REL);
  libevdev_enable_event_code(dev, EV_REL, REL_WHEEL, nullptr);
  libevdev_enable_event_code(dev, EV_REL, REL_HWHEEL, nullptr);
  libevdev_enable_event_type(dev, EV_ABS);
  input_absinfo axis{};
  axis.minimum = 0;
  axis.maximum = kUinputAbsMax;
  libevdev_enable_event_code(dev, EV_ABS, ABS_X, &axis);
  libevdev_enable_event_code(dev, EV_ABS, ABS_Y, &axis);
  libevdev_uinput* uidev = nullptr;
  const int rc = libevdev_uinput_create_from_device(dev, LIBEVDEV_UINPUT_OPEN_MANAGED, &uidev);
  if (rc < 0) {
    libevdev_free(dev);
    why = uinput_fix(probe_uinput_access(-rc));
    return nullptr;
  }
  return std::make_unique<UinputPointerBackend>(std::make_unique<LibevdevWriter>(dev, uidev), out);
}

void UinputPointerBackend::emit(unsigned type, unsigned code, int value) {
  std::lock_guard lock(mutex_);
  if (!writer_) return;
  const int err = writer_->write(type, code, value);
  if (err != 0 && !failure_reported_) {
    failure_reported_ = true;
    out_ << "Pointer injection through /dev/uinput failed (" << std::strerror(err)
         << "); pointer moves and clicks may be lost" << std::endl;
  }
}

void UinputPointerBackend::close() {
  std::lock_guard lock(mutex_);
  writer_.reset();
}

void UinputPointerBackend::warp(double x, double y, int screen_width, int screen_height) {
  emit(EV_ABS, ABS_X, uinput_abs_value(x, screen_width));
  emit(EV_ABS, ABS_Y, uinput_abs_value(y, screen_height));
  emit(EV_SYN, SYN_REPORT, 0);
}

void UinputPointerBackend::button(MouseButton button, bool down) {
  emit(EV_KEY, button == MouseButton::Left ? BTN_LEFT : BTN_RIGHT, down ? 1 : 0);
  emit(EV_SYN, SYN_REPORT, 0);
}

void UinputPointerBackend::scroll(int horizontal, int vertical) {
  // One event per axis carries every notch; REL_HWHEEL is positive to the
  // right and REL_WHEEL positive upwards, as the arguments are.
  if (horizontal != 0) {
    emit(EV_REL, REL_HWHEEL, horizontal);
    emit(EV_SYN, SYN_REPORT, 0);
  }
  if (vertical != 0) {
    emit(EV_REL, REL_WHEEL, vertical);
    emit(EV_SYN, SYN_REPORT, 0);
  }
}

}  // namespace quorin
