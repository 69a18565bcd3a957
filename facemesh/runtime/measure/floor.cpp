#include "facemesh/runtime/measure/floor.h"

#include <immintrin.h>

#include <algorithm>
#include <chrono>
#include <map>

#include "facemesh/runtime/fast_kernels.h"
#include "facemesh/runtime/measure/profile.h"
#include "facemesh/runtime/operators.h"
#include "facemesh/runtime/runtime.h"

namespace quorin::facemesh::rt {
namespace {

long long round_up(long long n, int lanes) { return (n + lanes - 1) / lanes * lanes; }

// Output pixels and channels, window and input channels of a convolution.
struct ConvShape {
  long long pixels = 0, out_c = 0, window = 0, in_c = 0;
};

bool conv_shape(const Op& op, const Graph& g, ConvShape& s) {
  if (!op.is(kConv2D) && !op.is(kDepthwiseConv2D)) return false;
  const Tensor& y = g.tensors[op.out];
  const Tensor& w = g.tensors[op.in[1]];
  if (y.shape.size() != 4 || w.shape.size() != 4) return false;
  s.pixels = static_cast<long long>(y.shape[0]) * y.shape[1] * y.shape[2];
  s.out_c = y.shape[3];
  s.window = static_cast<long long>(w.shape[1]) * w.shape[2];
  // A convolution's filter is [out][kh][kw][in]; a depthwise one's [1][kh][kw][out].
  s.in_c = op.is(kConv2D) ? w.shape[3] : 1;
  return true;
}

using Clock = std::chrono::steady_clock;

// Twelve chains of fused multiply-adds, more than the pipes' latency needs to
// stay busy, on values that neither grow nor become denormal.
#define QUORIN_FMA_CHAINS(Vec, set1, fmadd)                                        \
  Vec acc[12];                                                                     \
  for (int i = 0; i < 12; ++i) acc[i] = set1(static_cast<float>(i));              \
  const Vec m = set1(0.999999f), b = set1(1e-6f);                                 \
  for (long n = 0; n < iterations; ++n) {                                         \
    for (int i = 0; i < 12; ++i) acc[i] = fmadd(acc[i], m, b);                    \
    asm volatile("" : "+x"(acc[0]), "+x"(acc[1]), "+x"(acc[2]), "+x"(acc[3]),      \
                 "+x"(acc[4]), "+x"(acc[5]), "+x"(acc[6]), "+x"(acc[7]),           \
                 "+x"(acc[8]), "+x"(acc[9]), "+x"(acc[10]), "+x"(acc[11]));        \
  }                                                                                \
  Vec sum = acc[0];                                                                \
  for (int i = 1; i < 12; ++i) sum = fmadd(sum, m, acc[i]);                       \
  float out[sizeof(Vec) / sizeof(float)];                                          \
  __builtin_memcpy(out, &sum, sizeof out);                                         \
  return out[0];

__attribute__((target("avx2,fma"))) float chains_avx2(long iterations) {
  QUORIN_FMA_CHAINS(__m256, _mm256_set1_ps, _mm256_fmadd_ps)
}
__attribute__((target("avx512f"))) float chains_avx512(long iterations) {
  QUORIN_FMA_CHAINS(__m512, _mm512_set1_ps, _mm512_fmadd_ps)
}
#undef QUORIN_FMA_CHAINS

}  // namespace

long long op_macs(const Op& op, const Graph& g) {
  ConvShape s;
  if (!conv_shape(op, g, s)) return 0;
  return s.pixels * s.out_c * s.window * s.in_c;
}

long long op_kernel_macs(const Op& op, const Graph& g, int lanes) {
  ConvShape s;
  if (!conv_shape(op, g, s)) return 0;
  return s.pixels * round_up(s.out_c, lanes) * s.window * s.in_c;
}

std::vector<OpCodeWork> work_by_operator(const Graph& g) {
  std::map<std::string, OpCodeWork> by;
  for (const Op& op : g.ops) {
    const long long m = op_macs(op, g);
    if (m == 0) continue;
    OpCodeWork& w = by[op.kind->name];
    w.name = op.kind->name;
    ++w.count;
    w.macs += m;
  }
  std::vector<OpCodeWork> out;
  for (auto& [name, w] : by) out.push_back(w);
  return out;
}

std::string kernel_isa() {
  if (__builtin_cpu_supports("avx512f") && !limited_to_avx2()) return "avx512";
  if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")) return "avx2";
  return "";
}

int kernel_lanes() {
  const std::string isa = kernel_isa();
  return isa == "avx512" ? 16 : isa == "avx2" ? 8 : 1;
}

double fma_peak(const std::string& isa) {
  if (isa != "avx512" && isa != "avx2") return 0;
  const int lanes = isa == "avx512" ? 16 : 8;
  constexpr long kIterations = 2'000'000;  // 24 M vector operations, some 10 ms
  double best = 0;
  volatile float sink = 0;
  for (int run = 0; run < 7; ++run) {
    const auto t0 = Clock::now();
    sink = sink + (isa == "avx512" ? chains_avx512(kIterations) : chains_avx2(kIterations));
    const double s = std::chrono::duration<double>(Clock::now() - t0).count();
    best = std::max(best, 12.0 * lanes * static_cast<double>(kIterations) / s);
  }
  return best;
}

ModelFloor measure_floor(Model& model, int runs, double peak) {
  auto& runtime = dynamic_cast<Runtime&>(model);
  const Graph& g = runtime.graph();
  const int lanes = kernel_lanes();
  ModelFloor f;
  f.by_operator = work_by_operator(g);
  for (const OpCodeWork& w : f.by_operator) f.macs += w.macs;
  for (const Op& op : g.ops) f.kernel_macs += op_kernel_macs(op, g, lanes);
  f.floor_ms = peak > 0 ? 1000.0 * static_cast<double>(f.macs) / peak : 0;

  std::size_t n = 1;
  for (int d : model.inputs()[0].shape) n *= static_cast<std::size_t>(d);
  float* in = model.input(0);
  for (std::size_t i = 0; i < n; ++i) in[i] = static_cast<float>((i * 2654435761u) % 1000) / 1000.0f;
  for (int i = 0; i < 10; ++i) model.invoke(false);
  std::vector<double> ms;
  for (int i = 0; i < runs; ++i) {
    const auto t0 = Clock::now();
    model.invoke(false);
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  }
  std::sort(ms.begin(), ms.end());
  f.ms = ms[ms.size() / 2];

  std::map<std::string, StepKindFloor> kinds;
  for (const Step& s : runtime.steps()) {
    StepKindFloor& k = kinds[s.kind];
    k.kind = s.kind;
    for (int op : s.ops) {
      k.macs += op_macs(g.ops[static_cast<std::size_t>(op)], g);
      k.kernel_macs += op_kernel_macs(g.ops[static_cast<std::size_t>(op)], g, lanes);
    }
  }
  for (const OpProfile& p : profile_ops(model, runs)) {
    StepKindFloor& k = kinds[p.kind];
    k.count = p.count;
    k.ms = p.ms;
    k.floor_ms = peak > 0 ? 1000.0 * static_cast<double>(k.macs) / peak : 0;
  }
  for (auto& [name, k] : kinds) f.kinds.push_back(k);
  std::sort(f.kinds.begin(), f.kinds.end(),
            [](const StepKindFloor& a, const StepKindFloor& b) { return a.ms > b.ms; });
  return f;
}

}  // namespace quorin::facemesh::rt
