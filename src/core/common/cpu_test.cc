#include "core/common/cpu.h"

#include <gtest/gtest.h>

namespace avalanche {
namespace {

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
