#include "core/common/cpu.h"

#include <gtest/gtest.h>

namespace avalanche {
namespace {

// What the processor is found to support is what the compiler's own
// detection says.
TEST(CpuTest, SupportedSetsAreTheCompilersFindings) {
#if defined(__x86_64__) && defined(__GNUC__)
  EXPECT_TRUE(IsaSupported(Isa::kPortable));
  EXPECT_EQ(IsaSupported(Isa::kAvx2), __builtin_cpu_supports("avx2") != 0);
  EXPECT_EQ(
      IsaSupported(Isa::kAvx512),
      __builtin_cpu_supports("avx512f") != 0 && __builtin_cpu_supports("avx512bw") != 0 &&
          __builtin_cpu_supports("avx512vl") != 0 && __builtin_cpu_supports("avx512dq") != 0 &&
          __builtin_cpu_supports("avx512vpopcntdq") != 0 &&
          __builtin_cpu_supports("avx512bitalg") != 0 && __builtin_cpu_supports("avx512vbmi") != 0);
#else
  EXPECT_FALSE(IsaSupported(Isa::kAvx2));
#endif
}

TEST(CpuTest, EverySetIsNamedAndFoundByItsName) {
  for (const Isa isa : kEveryIsa) EXPECT_EQ(IsaNamed(IsaName(isa)), isa);
  EXPECT_EQ(IsaNamed("AVX2"), std::nullopt);
  EXPECT_EQ(IsaNamed(""), std::nullopt);
}

// An AVX2 path may serve a caller that asked for AVX-512, never the reverse,
// and never on a processor without AVX2.
TEST(CpuTest, CodeForASetRunsWhereALaterSetWasAskedFor) {
  EXPECT_TRUE(IsaRuns(Isa::kPortable, Isa::kPortable));
  EXPECT_TRUE(IsaRuns(Isa::kAvx512, Isa::kPortable));
  EXPECT_FALSE(IsaRuns(Isa::kPortable, Isa::kAvx2));
  EXPECT_FALSE(IsaRuns(Isa::kAvx2, Isa::kAvx512));
  EXPECT_EQ(IsaRuns(Isa::kAvx512, Isa::kAvx2), IsaSupported(Isa::kAvx2));
  EXPECT_TRUE(IsaSupported(BestIsa()));
}

}  // namespace
}  // namespace avalanche
