#pragma once
// Damaged copies of a camera's JPEG frames, as bit errors and cut-off transfers
// make them: for the camera-path benchmark and the tests of the camera's
// handling of damaged frames.
#include <cstdint>
#include <string>
#include <vector>

namespace quorin::tools {

enum class Damage {
  Cut,          // the frame cut off at a random place in its scan data
  ScanBit,      // one bit flipped in the scan data
  HugeSize,     // the frame header claims 65500 x 65500
  SizeBit,      // one bit flipped in the frame header's width or height
  Garbage,      // random bytes of the frame's length
  Empty,        // no bytes at all
};
constexpr Damage kAllDamage[] = {Damage::Cut,     Damage::ScanBit, Damage::HugeSize,
                                 Damage::SizeBit, Damage::Garbage, Damage::Empty};

const char* damage_name(Damage damage);

// Offsets in a JPEG image: of its frame header's height field (-1 without a
// frame header) and of its first scan's data (-1 without a scan).
struct JpegLayout {
  long long size_field = -1;
  long long scan_data = -1;
};
JpegLayout jpeg_layout(const std::vector<std::uint8_t>& jpeg);

// A damaged copy of `jpeg`; `seed` picks the place and the bit.
std::vector<std::uint8_t> damaged(const std::vector<std::uint8_t>& jpeg, Damage damage,
                                  unsigned seed);

}  // namespace quorin::tools
