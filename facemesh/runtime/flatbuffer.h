#pragma once
// A bounds-checked reader for the flatbuffer encoding (tables with vtables,
// vectors, strings). Every offset, length and vtable is checked against the
// buffer before it is used; any problem throws ModelError with the reader's
// description of the place, so a truncated or corrupt file can never make the
// reader touch memory outside the buffer.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "facemesh/runtime/model_error.h"

namespace quorin::facemesh::fb {

class Buffer {
 public:
  explicit Buffer(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  std::size_t size() const { return bytes_.size(); }
  const std::uint8_t* data() const { return bytes_.data(); }

  // Throws unless [pos, pos + len) lies inside the buffer.
  void check(std::size_t pos, std::size_t len, const std::string& what) const;

  template <typename T>
  T read(std::size_t pos, const std::string& what) const {
    check(pos, sizeof(T), what);
    T v;
    std::memcpy(&v, bytes_.data() + pos, sizeof(T));
    return v;
  }

 private:
  std::span<const std::uint8_t> bytes_;
};

class Table;

// A vector of scalars or of offsets, already checked to fit in the buffer.
class Vector {
 public:
  Vector() = default;
  Vector(const Buffer* buf, std::size_t data_pos, std::uint32_t length, std::string what)
      : buf_(buf), pos_(data_pos), len_(length), what_(std::move(what)) {}
  std::uint32_t size() const { return len_; }
  std::size_t data_pos() const { return pos_; }
  const std::string& what() const { return what_; }

  template <typename T>
  T scalar(std::uint32_t i) const {
    return buf_->read<T>(pos_ + std::size_t{i} * sizeof(T), what_);
  }
  // Element i of a vector of tables.
  Table table(std::uint32_t i) const;
  std::vector<std::int32_t> ints() const;
  std::span<const std::uint8_t> bytes() const;

 private:
  const Buffer* buf_ = nullptr;
  std::size_t pos_ = 0;
  std::uint32_t len_ = 0;
  std::string what_;
};

class Table {
 public:
  // The table at absolute position pos; checks the table's vtable.
  Table(const Buffer* buf, std::size_t pos, std::string what);
  // The root table named by the offset at the start of the buffer.
  static Table root(const Buffer* buf, const std::string& what);

  const std::string& what() const { return what_; }
  bool has(int field) const { return field_pos(field, 0).has_value(); }

  template <typename T>
  T scalar(int field, T def, const char* name) const {
    auto p = field_pos(field, sizeof(T), name);
    if (!p) return def;
    return buf_->read<T>(*p, what_ + "." + name);
  }
  std::optional<Table> table(int field, const char* name) const;
  std::optional<Vector> vector(int field, std::size_t elem_size, const char* name) const;
  std::optional<std::string> string(int field, const char* name) const;

 private:
  std::optional<std::size_t> field_pos(int field, std::size_t width,
                                       const char* name = "field") const;
  // Follows the unsigned offset stored at pos.
  std::size_t deref(std::size_t pos, const std::string& what) const;

  const Buffer* buf_;
  std::size_t pos_;
  std::size_t vtable_ = 0;
  std::uint16_t vtable_size_ = 0;
  std::uint16_t table_size_ = 0;
  std::string what_;
};

}  // namespace quorin::facemesh::fb
