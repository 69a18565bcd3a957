/*
 * Builds damaged copies of a JPEG image that depend only on the input and the seed. `jpeg_layout`
 * walks the header segments to find the size field and the scan data, and `damaged` uses these
 * offsets to place the damage. Without a size field, both size damages return an unchanged copy.
 */
#include "tools/frame_damage.h"

#include <random>

namespace quorin::tools {

const char* damage_name(Damage damage) {
  switch (damage) {
    case Damage::Cut: return "cut off";
    case Damage::ScanBit: return "bit flipped in the scan";
    case Damage::HugeSize: return "65500 x 65500";
    case Damage::SizeBit: return "bit flipped in the size";
    case Damage::Garbage: return "garbage";
    case Damage::Empty: return "empty";
  }
  return "?";
}

JpegLayout jpeg_layout(const std::vector<std::uint8_t>& jpeg) {
  JpegLayout out;
  std::size_t pos = 2;
  while (pos + 4 <= jpeg.size() && jpeg[pos] == 0xFF) {
    const int marker = jpeg[pos + 1];
    if (marker == 0xFF) {  // fill byte
      ++pos;
      continue;
    }
    // The big-endian length counts its own two bytes but not the marker: a segment at 2 with
    // length 16 is followed by one at 20. In a frame header, marker, length and a precision byte
    // take 5 bytes before the height.
    const std::size_t length = (std::size_t{jpeg[pos + 2]} << 8) | jpeg[pos + 3];
    // SOF0 to SOF15, leaving out DHT (C4), JPG (C8) and DAC (CC).
    if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC &&
        pos + 9 <= jpeg.size())
      out.size_field = static_cast<long long>(pos + 5);
    if (marker == 0xDA) {
      if (pos + 2 + length < jpeg.size()) out.scan_data = static_cast<long long>(pos + 2 + length);
      break;
    }
    pos += 2 + length;
  }
  return out;
}

std::vector<std::uint8_t> damaged(const std::vector<std::uint8_t>& jpeg, Damage damage,
                                  unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<std::uint8_t> out = jpeg;
  const JpegLayout layout = jpeg_layout(jpeg);
  const auto scan_place = [&] {
    const std::size_t start = layout.scan_data < 0 ? 0 : static_cast<std::size_t>(layout.scan_data);
    // Leaves out the last two bytes: with scan data at 600 in 1000 bytes, places run from 600 to
    // 997.
    return start + rng() % (jpeg.size() > start + 2 ? jpeg.size() - start - 2 : 1);
  };
  switch (damage) {
    case Damage::Cut:
      out.resize(scan_place());
      break;
    case Damage::ScanBit:
      // The right side is evaluated first, so the bit is drawn before the place; swapping the
      // draws changes what a seed produces.
      if (!out.empty()) out[scan_place()] ^= static_cast<std::uint8_t>(1u << (rng() % 8));
      break;
    case Damage::HugeSize:
      if (layout.size_field >= 0)
        for (int i = 0; i < 4; i += 2) {
          out[static_cast<std::size_t>(layout.size_field) + i] = 0xFF;
          out[static_cast<std::size_t>(layout.size_field) + i + 1] = 0xDC;  // 65500
        }
      break;
    // Bits 4 to 7 of the high byte are worth 4096 to 32768: a height of 1080 with bit 4 flipped
    // becomes 5176.
    case Damage::SizeBit:
      // A high bit of the height or the width, so that the size grows.
      if (layout.size_field >= 0)
        out[static_cast<std::size_t>(layout.size_field) + 2 * (rng() % 2)] ^=
            static_cast<std::uint8_t>(1u << (4 + rng() % 4));
      break;
    case Damage::Garbage:
      for (auto& b : out) b = static_cast<std::uint8_t>(rng());
      break;
    case Damage::Empty:
      out.clear();
      break;
  }
  return out;
}

}  // namespace quorin::tools
