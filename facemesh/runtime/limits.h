#pragma once
// Limits that keep a crafted model file from asking for absurd amounts of
// memory or work (the face models are far below them), and the arena's layout
// constants.
#include <cstddef>
#include <cstdint>

namespace quorin::facemesh::rt {

constexpr std::size_t kMaxRank = 6;
constexpr std::int64_t kMaxDim = 1 << 20;
constexpr std::size_t kMaxTensorElements = std::size_t{1} << 24;
constexpr std::size_t kMaxArenaFloats = std::size_t{1} << 26;
constexpr double kMaxMultiplyAdds = 4e9;

constexpr std::size_t kAlignFloats = 16;  // 64-byte alignment inside the arena
// XNNPACK may read up to 16 bytes past the end of its inputs: float constants and
// the arena carry this many spare floats.
constexpr std::size_t kTailFloats = 16;

}  // namespace quorin::facemesh::rt
