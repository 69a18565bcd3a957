#pragma once
// The memory planner: places buffers with known lifetimes in one arena so that
// buffers alive at the same time never overlap and the arena stays small. Pure:
// it knows nothing of models (arena.h derives the lifetimes from a graph).
#include <cstddef>
#include <limits>
#include <span>
#include <vector>

namespace quorin::facemesh::rt {

// A lifetime that lasts for the whole run and beyond (graph inputs and outputs).
constexpr std::size_t kForever = std::numeric_limits<std::size_t>::max();

struct Lifetime {
  std::size_t floats = 0;  // size
  // First and last step that touch the buffer, both included: a buffer written
  // at step k and one last read at step k are both alive at k, so an operator's
  // output never shares memory with its inputs (no kernel works in place).
  std::size_t first = 0, last = 0;
};

struct MemoryPlan {
  std::vector<std::size_t> offsets;  // per lifetime, in floats from the arena's start
  std::size_t arena_floats = 0;      // arena size needed
};

// First fit, in order of first use (ties in the given order), against every
// placed buffer whose lifetime overlaps. Every buffer takes its size rounded up
// to `align` floats, so every offset is a multiple of `align`.
MemoryPlan plan_memory(std::span<const Lifetime> lifetimes, std::size_t align);

}  // namespace quorin::facemesh::rt
