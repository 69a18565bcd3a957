#include "pointer/uinput_device.h"

#include <libevdev/libevdev-uinput.h>
#include <libevdev/libevdev.h>

#include <cerrno>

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
  libevdev_uinput* uidev = nullptr;
  // Managed: libevdev opens /dev/uinput itself (close-on-exec) and closes it
  // with the device.
  const int rc = libevdev_uinput_create_from_device(dev, LIBEVDEV_UINPUT_OPEN_MANAGED, &uidev);
  if (rc < 0) {
    libevdev_free(dev);
    error = -rc;
    return nullptr;
  }
  return std::make_unique<LibevdevWriter>(dev, uidev);
}

}  // namespace quorin
