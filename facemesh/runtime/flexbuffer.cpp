/*
 * Decodes a flexbuffer whose root is a map into a Map of named values. The encoding is read from
 * the end: root_map finds the root's type and width in the last two bytes, steps back to the map's
 * header, then pairs each key with the result of value(). Numbers become doubles and numeric
 * vectors become lists of doubles, while known types without a decoding become Kind::Other.
 * value() never calls itself, so nesting in the data cannot deepen the stack. Malformed data ends
 * in fail(), which throws ModelError.
 */
#include "facemesh/runtime/flexbuffer.h"

#include <cmath>
#include <cstring>

namespace quorin::facemesh::flex {
namespace {

// These are the upper six bits of a packed type byte; the lower two hold the log2 of a width. Byte
// 54, for example, is type 13 (kVectorFloat) with code 2, a width of 4 bytes. value() computes
// with the numbering, so the order of the entries matters.
enum Type : unsigned {
  kNull = 0, kInt = 1, kUInt = 2, kFloat = 3, kKey = 4, kString = 5, kIndirectInt = 6,
  kIndirectUInt = 7, kIndirectFloat = 8, kMap = 9, kVector = 10, kVectorInt = 11,
  kVectorUInt = 12, kVectorFloat = 13, kVectorKey = 14, kFixedFirst = 16, kFixedLast = 24,
  kBlob = 25, kBool = 26, kVectorBool = 36,
};

class Reader {
 public:
  Reader(std::span<const std::uint8_t> b, const std::string& what) : b_(b), what_(what) {}

  [[noreturn]] void fail(const std::string& msg) const {
    throw ModelError(what_ + ": custom options: " + msg);
  }
  void check(std::size_t pos, std::size_t len) const {
    if (pos > b_.size() || len > b_.size() - pos) {
      fail("data at byte " + std::to_string(pos) + " runs past the end of the " +
           std::to_string(b_.size()) + "-byte options");
    }
  }
  static bool valid_width(std::size_t w) { return w == 1 || w == 2 || w == 4 || w == 8; }

  std::uint64_t uint_at(std::size_t pos, std::size_t w) const {
    if (!valid_width(w)) fail("invalid byte width " + std::to_string(w));
    check(pos, w);
    std::uint64_t v = 0;
    // Assembled byte by byte from the lowest, so the result does not depend on the machine's byte
    // order.
    for (std::size_t i = 0; i < w; ++i) v |= std::uint64_t{b_[pos + i]} << (8 * i);
    return v;
  }
  std::int64_t int_at(std::size_t pos, std::size_t w) const {
    std::uint64_t u = uint_at(pos, w);
    // The one-byte value 0xFE has bit 7 set, so all bits from 8 up are filled and the result is
    // -2. Width 8 is left out because it needs no extension and a shift by 64 is undefined.
    if (w < 8 && (u >> (8 * w - 1)) & 1) u |= ~std::uint64_t{0} << (8 * w);  // sign-extend
    std::int64_t s;
    std::memcpy(&s, &u, sizeof s);
    return s;
  }
  double float_at(std::size_t pos, std::size_t w) const {
    check(pos, w);
    if (w == 4) {
      float f;
      std::memcpy(&f, b_.data() + pos, 4);
      return f;
    }
    if (w == 8) {
      double d;
      std::memcpy(&d, b_.data() + pos, 8);
      return d;
    }
    // Widths 1 and 2 are valid for integers but are not decoded as floats.
    fail("a float of " + std::to_string(w) + " bytes");
  }
  // Offsets point backwards from where they are stored.
  std::size_t deref(std::size_t pos, std::size_t w) const {
    const std::uint64_t off = uint_at(pos, w);
    // Without this test the subtraction below would wrap to a huge position.
    if (off > pos) fail("offset " + std::to_string(off) + " at byte " + std::to_string(pos) +
                        " points before the start");
    return pos - static_cast<std::size_t>(off);
  }
  std::string key_at(std::size_t pos) const {
    check(pos, 1);
    // The search stops at the end of the options, so a key without its zero byte is reported
    // instead of being read past the end.
    const void* end = std::memchr(b_.data() + pos, 0, b_.size() - pos);
    if (!end) fail("unterminated key");
    return std::string(reinterpret_cast<const char*>(b_.data() + pos),
                       static_cast<const std::uint8_t*>(end) - (b_.data() + pos));
  }
  // The length sits in the w bytes just before the first element, which is where target points.
  std::size_t vector_length(std::size_t target, std::size_t w) const {
    if (target < w) fail("vector length before the start");
    const std::uint64_t n = uint_at(target - w, w);
    // Limiting n first keeps n * w in the next check from overflowing, as w is at most 8.
    if (n > b_.size()) fail("vector length " + std::to_string(n) + " exceeds the options' size");
    check(target, static_cast<std::size_t>(n) * w);
    return static_cast<std::size_t>(n);
  }

  // Everything becomes a double, so integers beyond 2^53 in magnitude may lose their lowest
  // digits.
  double scalar(unsigned type, std::size_t pos, std::size_t w) const {
    switch (type) {
      case kInt: return static_cast<double>(int_at(pos, w));
      case kUInt: return static_cast<double>(uint_at(pos, w));
      case kFloat: return float_at(pos, w);
      case kBool: return uint_at(pos, w) != 0 ? 1.0 : 0.0;
      default: fail("not a number");
    }
  }

  // The value stored at pos in a slot of parent_width bytes, with its packed type.
  Value value(std::size_t pos, std::size_t parent_width, std::uint8_t packed) const {
    const unsigned type = packed >> 2;
    // This width describes what an offset leads to. A number stored inline fills its parent's slot
    // and is read with parent_width instead.
    const std::size_t w = std::size_t{1} << (packed & 3);
    Value v;
    switch (type) {
      case kNull: return v;
      case kInt: case kUInt: case kFloat: case kBool:
        v.kind = type == kInt ? Value::Kind::Int : type == kUInt ? Value::Kind::UInt
                 : type == kFloat ? Value::Kind::Float : Value::Kind::Bool;
        v.number = scalar(type, pos, parent_width);
        return v;
      case kIndirectInt: case kIndirectUInt: case kIndirectFloat: {
        const std::size_t t = deref(pos, parent_width);
        // Shifts the indirect types 6, 7 and 8 onto 1, 2 and 3, so that scalar() can read the
        // target.
        const unsigned base = type - kIndirectInt + kInt;
        v.kind = base == kInt ? Value::Kind::Int : base == kUInt ? Value::Kind::UInt
                                                                  : Value::Kind::Float;
        v.number = scalar(base, t, w);
        return v;
      }
      case kString: {
        const std::size_t t = deref(pos, parent_width);
        if (t < w) fail("string length before the start");
        // Like a vector, a string has its length in the w bytes before its text, but the length
        // counts bytes.
        const std::uint64_t len = uint_at(t - w, w);
        if (len > b_.size()) fail("string longer than the options");
        check(t, static_cast<std::size_t>(len));
        v.kind = Value::Kind::String;
        v.text.assign(reinterpret_cast<const char*>(b_.data() + t), static_cast<std::size_t>(len));
        return v;
      }
      case kVectorInt: case kVectorUInt: case kVectorFloat: case kVectorBool: {
        const std::size_t t = deref(pos, parent_width);
        const std::size_t n = vector_length(t, w);
        // Types 11, 12 and 13 map to 1, 2 and 3 by subtraction; kVectorBool lies outside that run
        // and needs its own case.
        const unsigned et = type == kVectorBool ? unsigned{kBool} : type - kVectorInt + kInt;
        v.kind = Value::Kind::NumberVector;
        for (std::size_t i = 0; i < n; ++i) v.numbers.push_back(scalar(et, t + i * w, w));
        return v;
      }
      case kVector: {
        // Untyped vector: accepted when every element is a number.
        const std::size_t t = deref(pos, parent_width);
        const std::size_t n = vector_length(t, w);
        // One type byte per element follows the n elements.
        check(t + n * w, n);
        v.kind = Value::Kind::NumberVector;
        for (std::size_t i = 0; i < n; ++i) {
          const unsigned et = b_[t + n * w + i] >> 2;
          if (et != kInt && et != kUInt && et != kFloat && et != kBool) {
            // One element that is not a plain inline number discards those already collected, so a
            // caller never sees a partial list.
            v.kind = Value::Kind::Other;
            v.numbers.clear();
            return v;
          }
          v.numbers.push_back(scalar(et, t + i * w, w));
        }
        return v;
      }
      default:
        if (type >= kFixedFirst && type <= kFixedLast) {
          const std::size_t t = deref(pos, parent_width);
          // Fixed-size vectors store no length; the type encodes it in steps of three. Type 21
          // gives 5 / 3 + 2 = 3 elements and 5 % 3 + 1 = 3, kFloat: three floats.
          const std::size_t n = (type - kFixedFirst) / 3 + 2;
          const unsigned et = (type - kFixedFirst) % 3 + kInt;
          check(t, n * w);
          v.kind = Value::Kind::NumberVector;
          for (std::size_t i = 0; i < n; ++i) v.numbers.push_back(scalar(et, t + i * w, w));
          return v;
        }
        // Known types that are not decoded are accepted without following their offsets, so one
        // such entry does not make the whole map fail.
        if (type == kKey || type == kMap || type == kVectorKey || type == kBlob ||
            type == 15) {
          v.kind = Value::Kind::Other;
          return v;
        }
        fail("unknown value type " + std::to_string(type));
    }
  }

  Map root_map() const {
    if (b_.size() < 3) fail("too short (" + std::to_string(b_.size()) + " bytes)");
    const std::size_t root_width = b_[b_.size() - 1];
    const std::uint8_t packed = b_[b_.size() - 2];
    // The second test keeps pos below from going under zero.
    if (!valid_width(root_width) || root_width > b_.size() - 2) {
      fail("invalid root width " + std::to_string(root_width));
    }
    if ((packed >> 2) != kMap) fail("the root is not a map");
    const std::size_t pos = b_.size() - 2 - root_width;
    const std::size_t w = std::size_t{1} << (packed & 3);
    // t is the map's first value. With 50 bytes and root width 1, the root slot is byte 47; an
    // offset of 6 there gives t = 41. For w = 1 the length is then at 40, the key width at 39 and
    // the keys' offset at 38.
    const std::size_t t = deref(pos, root_width);
    const std::size_t n = vector_length(t, w);
    // Three header fields of w bytes precede the values, and both subtractions below rely on them
    // being there.
    if (t < 3 * w) fail("map header before the start");
    const std::size_t keys = deref(t - 3 * w, w);
    const std::size_t keys_width = static_cast<std::size_t>(uint_at(t - 2 * w, w));
    if (!valid_width(keys_width)) fail("invalid key width " + std::to_string(keys_width));
    check(keys, n * keys_width);
    check(t + n * w, n);  // type bytes
    Map out;
    for (std::size_t i = 0; i < n; ++i) {
      // Two steps: the slot in the key vector holds an offset counted back from that slot, and it
      // leads to the zero-terminated name.
      const std::string key = key_at(deref(keys + i * keys_width, keys_width));
      // Values use the map's width w as their parent width, not the root's. If a key occurs twice,
      // the later value replaces the earlier one.
      out[key] = value(t + i * w, w, b_[t + n * w + i]);
    }
    return out;
  }

 private:
  std::span<const std::uint8_t> b_;
  // Held by reference, so the string must outlive the Reader; decode_map meets this by using a
  // temporary Reader within one expression.
  const std::string& what_;
};

}  // namespace

Map decode_map(std::span<const std::uint8_t> bytes, const std::string& what) {
  return Reader(bytes, what).root_map();
}

}  // namespace quorin::facemesh::flex
