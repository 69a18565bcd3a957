/*
 * Gives a graph's computed tensors their addresses in one shared block of memory.
 * place_activations folds reshapes of constants first, because activation_storage gives a constant
 * no storage; the lifetimes derived next go to plan_memory, whose offsets become data pointers.
 * Lifetimes count operator positions, so the plan holds only while operators run in graph order
 * with the same fusion groups.
 */
#include "facemesh/runtime/arena.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "facemesh/runtime/limits.h"
#include "facemesh/runtime/model_error.h"
#include "facemesh/runtime/operators.h"

namespace quorin::facemesh::rt {

void fold_constant_reshapes(Graph& g) {
  // One pass in graph order also folds a chain, since a folded output is already constant when the
  // next reshape reads it.
  for (const Op& op : g.ops) {
    const Tensor& x = g.tensors[op.in[0]];
    if (op.kind->output != Output::InputAlias || !x.constant) continue;
    Tensor& y = g.tensors[op.out];
    y.constant = true;
    y.values = x.values;
    y.data = y.values.data();
  }
}

ActivationStorage activation_storage(const Graph& g, const Fusions& f) {
  ActivationStorage s;
  s.storage_of.assign(g.tensors.size(), -1);
  // In a group of operators 4, 5 and 6, the output of 5 is live from 4 and an input of 5 until 6.
  auto span_lo = [&](std::size_t k) {
    return f.group_of[k] >= 0 ? static_cast<std::size_t>(f.groups[f.group_of[k]].ops.front()) : k;
  };
  auto span_hi = [&](std::size_t k) {
    return f.group_of[k] >= 0 ? static_cast<std::size_t>(f.groups[f.group_of[k]].ops.back()) : k;
  };
  auto new_storage = [&](int t, std::size_t at) {
    s.storage_of[t] = static_cast<int>(s.lifetimes.size());
    s.lifetimes.push_back({g.tensors[t].elements, at, at});
  };
  for (int i : g.inputs) {
    if (s.storage_of[i] < 0) new_storage(i, 0);
    s.lifetimes[s.storage_of[i]].last = kForever;
  }
  for (std::size_t k = 0; k < g.ops.size(); ++k) {
    const Op& op = g.ops[k];
    if (op.kind->output == Output::InputAlias) {
      if (!g.tensors[op.in[0]].constant) s.storage_of[op.out] = s.storage_of[op.in[0]];
    } else {
      new_storage(op.out, span_lo(k));
    }
  }
  for (std::size_t k = 0; k < g.ops.size(); ++k) {
    for (int i : g.ops[k].in) {
      // A negative index names no tensor, and storage -1 is a constant outside the arena.
      if (i < 0 || s.storage_of[i] < 0) continue;
      std::size_t& l = s.lifetimes[s.storage_of[i]].last;
      if (l != kForever) l = std::max(l, span_hi(k));
    }
  }
  for (int i : g.outputs) {
    if (s.storage_of[i] >= 0) s.lifetimes[s.storage_of[i]].last = kForever;
  }
  return s;
}

Arena place_activations(Graph& g, const Fusions& f) {
  fold_constant_reshapes(g);
  const ActivationStorage s = activation_storage(g, f);
  const MemoryPlan plan = plan_memory(s.lifetimes, kAlignFloats);
  if (plan.arena_floats > kMaxArenaFloats) throw ModelError("model: needs too much working memory");
  const std::size_t bytes = (plan.arena_floats + kTailFloats) * sizeof(float);
  // aligned_alloc needs a size that is a multiple of the alignment, so 100 bytes become 128.
  Arena arena(static_cast<float*>(std::aligned_alloc(64, (bytes + 63) / 64 * 64)));
  if (!arena) throw std::bad_alloc();
  std::memset(arena.get(), 0, bytes);
  for (std::size_t t = 0; t < g.tensors.size(); ++t) {
    const int st = s.storage_of[t];
    if (st >= 0) g.tensors[t].data = arena.get() + plan.offsets[st];
    g.tensors[t].storage = st;
  }
  return arena;
}

}  // namespace quorin::facemesh::rt
