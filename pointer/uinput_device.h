#pragma once
// The virtual input devices Quorin makes on Wayland sessions: an absolute
// pointer with the left and right buttons and both wheels, and beside it a
// relative pointer that only moves, and nothing else (no keys). Only the
// pointer helper (quorin-pointer) opens them; the events go through one small
// writer (relative motion to the relative device, the rest to the absolute
// one) so that they can be checked without the kernel devices.
#include <memory>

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

// Opens /dev/uinput (the fixed path, nothing else) and creates the two virtual
// pointers; the writer destroys them when it goes. Null with `error` set to the
// errno of the failure.
std::unique_ptr<UinputEventWriter> create_uinput_pointer(int& error);

}  // namespace quorin
