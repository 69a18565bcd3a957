#include "pointer/uinput_device.h"

#include <libevdev/libevdev-uinput.h>
#include <libevdev/libevdev.h>

#include <cerrno>

namespace quorin {

namespace {

struct Device {
  libevdev* dev = nullptr;
  libevdev_uinput* uidev = nullptr;
};

void destroy(Device& d) {
  if (d.uidev) libevdev_uinput_destroy(d.uidev);
  if (d.dev) libevdev_free(d.dev);
  d = {};
}

// The absolute pointer takes every event but the relative motion, which goes
// to the relative one; an end of report goes where the events it ends went.
class LibevdevWriter final : public UinputEventWriter {
 public:
  LibevdevWriter(Device absolute, Device relative) : absolute_(absolute), relative_(relative) {}
  ~LibevdevWriter() override {
    destroy(relative_);
    destroy(absolute_);
  }
  int write(unsigned type, unsigned code, int value) override {
    if (type != EV_SYN) to_relative_ = type == EV_REL && (code == REL_X || code == REL_Y);
    const int rc = libevdev_uinput_write_event((to_relative_ ? relative_ : absolute_).uidev, type, code, value);
    return rc < 0 ? -rc : 0;
  }

 private:
  Device absolute_, relative_;
  bool to_relative_ = false;
};

// Creates the device `dev` describes; frees `dev` when that fails.
int create(Device& d) {
  // Managed: libevdev opens /dev/uinput itself (close-on-exec) and closes it
  // with the device.
  const int rc = libevdev_uinput_create_from_device(d.dev, LIBEVDEV_UINPUT_OPEN_MANAGED, &d.uidev);
  if (rc < 0) {
    libevdev_free(d.dev);
    d = {};
    return -rc;
  }
  return 0;
}

}  // namespace

std::unique_ptr<UinputEventWriter> create_uinput_pointer(int& error) {
  libevdev* dev = libevdev_new();
  if (!dev) {
    error = ENOMEM;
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
  Device absolute{dev, nullptr};
  if (const int err = create(absolute)) {
    error = err;
    return nullptr;
  }
  // The relative pointer: steps from wherever the pointer is, for desktops that
  // never say where that is. A mouse to the system (it declares the left
  // button, which is never pressed on it).
  Device relative{libevdev_new(), nullptr};
  if (!relative.dev) {
    destroy(absolute);
    error = ENOMEM;
    return nullptr;
  }
  libevdev_set_name(relative.dev, "Quorin virtual pointer (relative)");
  libevdev_set_id_bustype(relative.dev, BUS_VIRTUAL);
  libevdev_enable_event_type(relative.dev, EV_KEY);
  libevdev_enable_event_code(relative.dev, EV_KEY, BTN_LEFT, nullptr);
  libevdev_enable_event_type(relative.dev, EV_REL);
  libevdev_enable_event_code(relative.dev, EV_REL, REL_X, nullptr);
  libevdev_enable_event_code(relative.dev, EV_REL, REL_Y, nullptr);
  if (const int err = create(relative)) {
    destroy(absolute);
    error = err;
    return nullptr;
  }
  return std::make_unique<LibevdevWriter>(absolute, relative);
}

}  // namespace quorin
