#pragma once
// SHA-256 of a byte sequence, as lowercase hex; used to identify the exact pixels of
// a frame (row by row, R, G, B per pixel) in landmark dumps and tests.
#include <cstddef>
#include <cstdint>
#include <string>

namespace quorin::tools {

class Sha256 {
 public:
  Sha256();
  void update(const void* data, std::size_t size);
  std::string hex();  // finishes the hash

 private:
  void block(const std::uint8_t* p);
  std::uint32_t h_[8];
  std::uint8_t buf_[64];
  std::size_t used_ = 0;
  std::uint64_t total_ = 0;
};

std::string sha256_hex(const void* data, std::size_t size);

}  // namespace quorin::tools
