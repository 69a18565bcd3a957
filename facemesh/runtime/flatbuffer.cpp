/*
 * Walks a flatbuffer from its root offset through tables and vectors, checking each position
 * before using it. Table::root opens the first table; field_pos looks a field up in the vtable,
 * and deref follows the stored offset to a nested table or vector. Each step extends the what_
 * text, so an error names the path to the broken place. Tables and vectors keep a pointer to the
 * Buffer, which must outlive them.
 */
#include "facemesh/runtime/flatbuffer.h"

#include <limits>

namespace quorin::facemesh::fb {

void Buffer::check(std::size_t pos, std::size_t len, const std::string& what) const {
  // Comparing len with the bytes left, rather than adding pos + len, keeps a huge value from
  // wrapping around. An empty range exactly at the end passes.
  if (pos > bytes_.size() || len > bytes_.size() - pos) {
    throw ModelError(what + ": data at byte " + std::to_string(pos) + " (" + std::to_string(len) +
                     " bytes) runs past the end of the file (" + std::to_string(bytes_.size()) +
                     " bytes); the file is truncated or corrupt");
  }
}

Table::Table(const Buffer* buf, std::size_t pos, std::string what)
    : buf_(buf), pos_(pos), what_(std::move(what)) {
  const auto soff = buf_->read<std::int32_t>(pos_, what_ + " (table)");
  // The stored offset is signed and subtracted, so the vtable may lie on either side of the table:
  // at position 40, an offset of 12 leads to 28 and one of -8 to 48.
  const auto vt = static_cast<std::int64_t>(pos_) - static_cast<std::int64_t>(soff);
  if (vt < 0 || static_cast<std::uint64_t>(vt) > buf_->size()) {
    throw ModelError(what_ + ": vtable offset " + std::to_string(soff) + " at byte " +
                     std::to_string(pos_) + " points outside the file; the file is corrupt");
  }
  vtable_ = static_cast<std::size_t>(vt);
  vtable_size_ = buf_->read<std::uint16_t>(vtable_, what_ + " (vtable)");
  table_size_ = buf_->read<std::uint16_t>(vtable_ + 2, what_ + " (vtable)");
  // The two 16-bit sizes just read take 4 bytes, and the entries after them are 2 bytes each,
  // hence the minimum and the even size.
  if (vtable_size_ < 4 || vtable_size_ % 2 != 0) {
    throw ModelError(what_ + ": invalid vtable size " + std::to_string(vtable_size_));
  }
  buf_->check(vtable_, vtable_size_, what_ + " (vtable)");
  if (table_size_ < 4) {
    throw ModelError(what_ + ": invalid table size " + std::to_string(table_size_));
  }
  // With the whole table known to be inside the buffer, field_pos need only compare a field with
  // table_size_.
  buf_->check(pos_, table_size_, what_ + " (table)");
}

Table Table::root(const Buffer* buf, const std::string& what) {
  const auto off = buf->read<std::uint32_t>(0, what + " (root offset)");
  if (off >= buf->size()) {
    throw ModelError(what + ": root offset " + std::to_string(off) +
                     " points outside the file (" + std::to_string(buf->size()) +
                     " bytes); the file is truncated or corrupt");
  }
  return Table(buf, off, what);
}

std::optional<std::size_t> Table::field_pos(int field, std::size_t width, const char* name) const {
  // Field 3 has its entry at byte 10, so a vtable of 10 bytes ends before it. Such a field counts
  // as absent, just like one with a zero entry, and callers fall back to a default or nullopt.
  const std::size_t slot = 4 + 2 * static_cast<std::size_t>(field);
  if (slot + 2 > vtable_size_) return std::nullopt;
  const auto fo = buf_->read<std::uint16_t>(vtable_ + slot, what_ + " (vtable)");
  if (fo == 0) return std::nullopt;
  // The first 4 bytes of a table hold its vtable offset, so no field can start there. has() passes
  // width 0 and thus tests presence without knowing the type.
  if (fo < 4 || std::size_t{fo} + width > table_size_) {
    throw ModelError(what_ + "." + name + ": field offset " + std::to_string(fo) +
                     " lies outside its table");
  }
  return pos_ + fo;
}

std::size_t Table::deref(std::size_t pos, const std::string& what) const {
  const auto off = buf_->read<std::uint32_t>(pos, what);
  // Offsets count forward from where they are stored: 20 at byte 100 leads to 120. The 64-bit sum
  // cannot wrap, and zero is refused because it would point at itself.
  const std::uint64_t target = std::uint64_t{pos} + off;
  if (off == 0 || target >= buf_->size()) {
    throw ModelError(what + ": offset " + std::to_string(off) + " at byte " + std::to_string(pos) +
                     " points outside the file (" + std::to_string(buf_->size()) +
                     " bytes); the file is truncated or corrupt");
  }
  return static_cast<std::size_t>(target);
}

std::optional<Table> Table::table(int field, const char* name) const {
  auto p = field_pos(field, 4, name);
  if (!p) return std::nullopt;
  const std::string w = what_ + "." + name;
  return Table(buf_, deref(*p, w), w);
}

std::optional<Vector> Table::vector(int field, std::size_t elem_size, const char* name) const {
  auto p = field_pos(field, 4, name);
  if (!p) return std::nullopt;
  const std::string w = what_ + "." + name;
  const std::size_t v = deref(*p, w);
  const auto n = buf_->read<std::uint32_t>(v, w + " (length)");
  // 64-bit arithmetic: n * elem_size cannot overflow for a 32-bit n and small elem_size.
  const std::uint64_t bytes = std::uint64_t{n} * elem_size;
  // Tested before the cast to size_t, which could cut the product short where size_t has 32 bits.
  if (bytes > buf_->size()) {
    throw ModelError(w + ": vector of " + std::to_string(n) +
                     " elements is longer than the whole file");
  }
  // Elements begin right after the 4-byte length.
  buf_->check(v + 4, static_cast<std::size_t>(bytes), w);
  return Vector(buf_, v + 4, n, w);
}

std::optional<std::string> Table::string(int field, const char* name) const {
  auto v = vector(field, 1, name);
  if (!v) return std::nullopt;
  auto b = v->bytes();
  // The length decides where the text ends, so zero bytes inside it are kept; the result is a copy
  // independent of the buffer.
  return std::string(reinterpret_cast<const char*>(b.data()), b.size());
}

Table Vector::table(std::uint32_t i) const {
  // scalar() checks against the buffer and not against len_, so the index is tested here.
  if (i >= len_) throw ModelError(what_ + ": element " + std::to_string(i) + " out of range");
  // Each element is an offset relative to its own slot, not to the start of the vector.
  const std::size_t p = pos_ + std::size_t{i} * 4;
  const std::string w = what_ + "[" + std::to_string(i) + "]";
  const auto off = buf_->read<std::uint32_t>(p, w);
  const std::uint64_t target = std::uint64_t{p} + off;
  if (off == 0 || target >= buf_->size()) {
    throw ModelError(w + ": offset " + std::to_string(off) + " at byte " + std::to_string(p) +
                     " points outside the file (" + std::to_string(buf_->size()) +
                     " bytes); the file is truncated or corrupt");
  }
  return Table(buf_, static_cast<std::size_t>(target), w);
}

// Meant for vectors opened with an element size of 4; the length check in Table::vector then also
// bounds this allocation by the file size.
std::vector<std::int32_t> Vector::ints() const {
  std::vector<std::int32_t> out(len_);
  for (std::uint32_t i = 0; i < len_; ++i) out[i] = scalar<std::int32_t>(i);
  return out;
}

// A view into the buffer's memory, valid only as long as those bytes are. len_ is taken as a byte
// count, so the elements must be one byte wide.
std::span<const std::uint8_t> Vector::bytes() const {
  buf_->check(pos_, len_, what_);
  return {buf_->data() + pos_, len_};
}

}  // namespace quorin::facemesh::fb
