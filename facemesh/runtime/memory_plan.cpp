/*
 * Places buffers one by one in order of first use, each in the lowest gap between the placed
 * buffers alive at the same time, and returns the offsets in the caller's order.
 */
#include "facemesh/runtime/memory_plan.h"

#include <algorithm>
#include <utility>

namespace quorin::facemesh::rt {

MemoryPlan plan_memory(std::span<const Lifetime> lifetimes, std::size_t align) {
  const std::size_t n = lifetimes.size();
  auto rounded = [&](std::size_t s) { return (lifetimes[s].floats + align - 1) / align * align; };
  std::vector<std::size_t> order(n);
  for (std::size_t s = 0; s < n; ++s) order[s] = s;
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return lifetimes[a].first < lifetimes[b].first;
  });
  MemoryPlan plan;
  plan.offsets.assign(n, 0);
  std::vector<std::pair<std::size_t, std::size_t>> busy;  // [begin, end) in floats
  std::vector<std::size_t> placed;
  for (std::size_t s : order) {
    const Lifetime& ls = lifetimes[s];
    const std::size_t size = rounded(s);
    busy.clear();
    for (std::size_t o : placed) {
      const Lifetime& lo = lifetimes[o];
      if (lo.first <= ls.last && ls.first <= lo.last) {
        busy.emplace_back(plan.offsets[o], plan.offsets[o] + rounded(o));
      }
    }
    std::sort(busy.begin(), busy.end());
    std::size_t at = 0;
    for (const auto& [b, e] : busy) {
      // With busy ranges [0, 16) and [48, 64) and a size of 32, at moves to 16 and stops there, as
      // 48 >= 16 + 32.
      if (b >= at + size) break;
      // Busy ranges may overlap one another, so a later one can end earlier; max keeps at from
      // moving back.
      at = std::max(at, e);
    }
    plan.offsets[s] = at;
    placed.push_back(s);
    plan.arena_floats = std::max(plan.arena_floats, at + size);
  }
  return plan;
}

}  // namespace quorin::facemesh::rt
