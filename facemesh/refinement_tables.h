#pragma once
// Where the refined points of the landmark model with attention go among the 478
// output landmarks, and which mesh points give each iris its depth.
#include <array>
#include <cstdint>

namespace quorin::facemesh::tables {

extern const std::array<std::uint16_t, 80> kLipsIndex;
extern const std::array<std::uint16_t, 71> kLeftEyeIndex;
extern const std::array<std::uint16_t, 71> kRightEyeIndex;
extern const std::array<std::uint16_t, 5> kLeftIrisIndex;
extern const std::array<std::uint16_t, 5> kRightIrisIndex;
extern const std::array<std::uint16_t, 16> kLeftIrisDepthFrom;
extern const std::array<std::uint16_t, 16> kRightIrisDepthFrom;

}  // namespace quorin::facemesh::tables
