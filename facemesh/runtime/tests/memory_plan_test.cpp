// The memory planner on lifetimes alone, and the lifetimes the runtime derives
// from a graph: which tensors share storage and for how long.
#include <gtest/gtest.h>

#include <random>

#include "facemesh/runtime/arena.h"
#include "facemesh/runtime/fusion.h"
#include "facemesh/runtime/loader.h"
#include "facemesh/runtime/memory_plan.h"
#include "facemesh/runtime/tests/model_writer.h"

namespace quorin::facemesh::rt {
namespace {

using facemesh::testing::fb_table;
using facemesh::testing::ModelDef;

TEST(MemoryPlan, PlacesBuffersByLifetime) {
  struct Case {
    const char* what;
    std::vector<Lifetime> lifetimes;  // {floats, first, last}
    std::vector<std::size_t> offsets;
    std::size_t arena;
  };
  const std::vector<Case> cases = {
      {"an empty plan", {}, {}, 0},
      {"disjoint lifetimes share memory", {{16, 0, 1}, {16, 2, 3}}, {0, 0}, 16},
      {"overlapping lifetimes do not", {{16, 0, 2}, {16, 1, 3}}, {0, 16}, 32},
      // An operator's output starts where its input ends: both are alive at that
      // step, so no kernel has to work in place.
      {"lifetimes touching at one step overlap", {{16, 0, 2}, {16, 2, 3}}, {0, 16}, 32},
      {"sizes are rounded up to the alignment", {{5, 0, 1}, {3, 0, 1}, {17, 0, 1}}, {0, 16, 32}, 64},
      {"a buffer living for ever is never shared", {{16, 0, kForever}, {16, 5, 6}}, {0, 16}, 32},
      {"placed in order of first use, not of the list", {{16, 1, 3}, {32, 0, 1}}, {32, 0}, 48},
      {"first fit takes the gap a dead buffer left",
       {{16, 0, 1}, {32, 0, 5}, {16, 2, 3}}, {0, 16, 0}, 48},
      {"a gap too small is skipped", {{8, 0, 1}, {16, 0, 5}, {32, 2, 3}}, {0, 16, 32}, 64},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const MemoryPlan plan = plan_memory(c.lifetimes, 16);
    EXPECT_EQ(plan.offsets, c.offsets);
    EXPECT_EQ(plan.arena_floats, c.arena);
  }
}

TEST(MemoryPlan, BuffersAliveTogetherNeverOverlap) {
  std::mt19937 rng(5);
  for (int round = 0; round < 50; ++round) {
    std::vector<Lifetime> ls(1 + rng() % 40);
    for (Lifetime& l : ls) {
      l.floats = 1 + rng() % 300;
      l.first = rng() % 30;
      l.last = rng() % 8 == 0 ? kForever : l.first + rng() % 10;
    }
    const MemoryPlan plan = plan_memory(ls, 16);
    ASSERT_EQ(plan.offsets.size(), ls.size());
    for (std::size_t a = 0; a < ls.size(); ++a) {
      EXPECT_EQ(plan.offsets[a] % 16, 0u);
      EXPECT_LE(plan.offsets[a] + ls[a].floats, plan.arena_floats);
      for (std::size_t b = a + 1; b < ls.size(); ++b) {
        const bool alive_together = ls[a].first <= ls[b].last && ls[b].first <= ls[a].last;
        const bool apart = plan.offsets[a] + ls[a].floats <= plan.offsets[b] ||
                           plan.offsets[b] + ls[b].floats <= plan.offsets[a];
        if (alive_together) {
          EXPECT_TRUE(apart) << "round " << round << ", buffers " << a << ", " << b;
        }
      }
    }
  }
}

// x → RELU → a → RESHAPE → b → RELU → c → MUL(reshape(k)) → y, and
// a → 1x1 CONV → t → RELU → r (fused: the convolution writes r directly).
TEST(ActivationStorage, AliasesAndFusedGroupsAsTheRuntimeNeedsThem) {
  ModelDef d;
  const int x = d.tensor("x", {1, 2, 2, 4});
  const int a = d.tensor("a", {1, 2, 2, 4});
  const int b = d.tensor("b", {1, 16});
  const int c = d.tensor("c", {1, 16});
  const int k = d.constant("k", {16}, std::vector<float>(16, 2.0f));
  const int k2 = d.tensor("k2", {1, 16});
  const int y = d.tensor("y", {1, 16});
  const int w = d.constant("w", {4, 1, 1, 4}, std::vector<float>(16, 0.5f));
  const int t = d.tensor("t", {1, 2, 2, 4});
  const int r = d.tensor("r", {1, 2, 2, 4});
  auto conv = fb_table();
  conv->add(0, std::int8_t{1}).add(1, std::int32_t{1}).add(2, std::int32_t{1});
  d.ops.push_back({19, "", 1, {x}, {a}, 0, nullptr, {}});          // 0: RELU
  d.ops.push_back({22, "", 1, {a}, {b}, 0, nullptr, {}});          // 1: RESHAPE
  d.ops.push_back({19, "", 1, {b}, {c}, 0, nullptr, {}});          // 2: RELU
  d.ops.push_back({22, "", 1, {k}, {k2}, 0, nullptr, {}});         // 3: RESHAPE of a constant
  d.ops.push_back({18, "", 1, {c, k2}, {y}, 0, nullptr, {}});      // 4: MUL
  d.ops.push_back({3, "", 1, {a, w, -1}, {t}, 1, conv, {}});       // 5: CONV_2D
  d.ops.push_back({19, "", 1, {t}, {r}, 0, nullptr, {}});          // 6: RELU
  d.inputs = {x};
  d.outputs = {y, r};

  Graph g = load_graph(d.build());
  const Fusions f = find_fusions(g);
  ASSERT_EQ(f.groups.size(), 1u);
  EXPECT_EQ(f.groups[0].ops, (std::vector<int>{5, 6}));
  fold_constant_reshapes(g);
  EXPECT_TRUE(g.tensors[k2].constant);
  EXPECT_EQ(g.tensors[k2].values[15], 2.0f);

  const ActivationStorage s = activation_storage(g, f);
  const auto life = [&](int tensor) { return s.lifetimes.at(s.storage_of.at(tensor)); };
  EXPECT_EQ(s.storage_of[k], -1);
  EXPECT_EQ(s.storage_of[k2], -1);
  EXPECT_EQ(s.storage_of[w], -1);
  // A reshape is its input's storage, alive until the reshape's output is last read.
  EXPECT_EQ(s.storage_of[b], s.storage_of[a]);
  EXPECT_EQ(life(a).first, 0u);
  // a is read by the convolution of the fused group {5, 6}: alive to the group's end...
  EXPECT_EQ(life(a).last, 6u);
  // ...and r, written by the group's kernel, is alive from the group's start.
  EXPECT_EQ(life(r).first, 5u);
  EXPECT_EQ(life(t).first, 5u);
  EXPECT_EQ(life(t).last, 6u);
  EXPECT_EQ(life(c).first, 2u);
  EXPECT_EQ(life(c).last, 4u);
  // Graph inputs and outputs live for ever.
  EXPECT_EQ(life(x).last, kForever);
  EXPECT_EQ(life(y).last, kForever);
  EXPECT_EQ(life(r).last, kForever);
  EXPECT_EQ(s.lifetimes.size(), 6u);  // x, a (= b), c, y, t, r
}

}  // namespace
}  // namespace quorin::facemesh::rt
