// Linked into a second run of the landmark checks: every model runs on the kernels
// a processor without AVX-512 gets, our own kernels in their AVX2 forms and
// XNNPACK's AVX2 micro-kernels, so the landmarks are checked on that path too.
#include <gtest/gtest.h>

#include "facemesh/runtime/fast_kernels.h"

namespace {

class Avx2Kernels : public ::testing::Environment {
 public:
  void SetUp() override {
    if (!__builtin_cpu_supports("avx2") || !__builtin_cpu_supports("fma")) {
      GTEST_SKIP() << "this processor has no AVX2 and FMA; the AVX2 kernels cannot run here";
    }
    quorin::facemesh::rt::limit_to_avx2(true);
    ASSERT_TRUE(quorin::facemesh::rt::limit_xnnpack_to_avx2())
        << "XNNPACK started before its kernels could be limited";
  }
};

[[maybe_unused]] ::testing::Environment* const avx2_kernels =
    ::testing::AddGlobalTestEnvironment(new Avx2Kernels);

}  // namespace
