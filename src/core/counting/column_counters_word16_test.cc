#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "core/counting/bic_counts.h"
#include "core/counting/column_counters.h"

namespace avalanche {
namespace {

class Word16TrialsTest : public ::testing::TestWithParam<Isa> {
 protected:
  void SetUp() override {
    if (!IsaSupported(GetParam())) GTEST_SKIP() << "not supported by this processor";
  }
  Isa isa() const { return GetParam(); }
};

// Runs of trials counted at once and the same trials one by one through
// AddTrial, with and without a BicCounter, for compared bits that keep their
// differences (104) or have none (0), and past two flushes of the bytes.
TEST_P(Word16TrialsTest, CountsWhatTheTrialsOneByOneCount) {
  std::mt19937 random(1226);
  for (const bool bic : {false, true}) {
    for (const int32_t compared_bits : {0, 8, 16, 24, 32, 40, 104, 128}) {
      constexpr int32_t kColumns = 77;  // the most the runs below reach
      ColumnTotals at_once(kColumns, compared_bits);
      ColumnTotals one_by_one(kColumns, compared_bits);
      BicCounts bic_at_once;
      BicCounts bic_one_by_one;
      bic_at_once.Reset(kColumns, compared_bits);
      bic_one_by_one.Reset(kColumns, compared_bits);
      BicTotals bic_totals_at_once(bic_at_once);
      BicTotals bic_totals_one_by_one(bic_one_by_one);
      BicCounter bic_counter_at_once(bic_totals_at_once, isa());
      BicCounter bic_counter_one_by_one(bic_totals_one_by_one, isa());
      ColumnCounters counters(at_once, isa(), bic ? &bic_counter_at_once : nullptr);
      ColumnCounters plain(one_by_one, isa(), bic ? &bic_counter_one_by_one : nullptr);
      // The differences' bits within both the 16 a word has and the compared
      // ones.
      const uint32_t mask = (1U << std::min(compared_bits, 16)) - 1U;
      const int32_t words = std::min(plain.DiffWords(), 1);
      for (int pair = 0; pair < 600; ++pair) {
        // Two runs in a pair, as a pair's block and key trials, each column
        // at most once; an odd and an even count alike.
        const auto first = static_cast<int32_t>(random() % 20);
        const auto count = static_cast<int32_t>(random() % 21);
        const int32_t second = first + count + static_cast<int32_t>(random() % 5);
        const auto second_count = static_cast<int32_t>(random() % 34);
        for (const auto& [begin, n] : {std::pair{first, count}, std::pair{second, second_count}}) {
          std::vector<uint16_t> diffs(static_cast<size_t>(n));
          for (auto& diff : diffs) {
            // Now and then no change, or every bit.
            const auto draw = static_cast<uint32_t>(random());
            diff = static_cast<uint16_t>((draw % 13 == 0   ? 0U
                                          : draw % 17 == 0 ? ~0U
                                                           : draw >> 8U) &
                                         mask);
          }
          counters.AddWord16Trials(begin, diffs.data(), n);
          for (int32_t i = 0; i < n; ++i) {
            const uint32_t diff = diffs[static_cast<size_t>(i)];
            plain.AddTrial(begin + i, &diff, words);
          }
        }
        counters.EndPair();
        plain.EndPair();
      }
      counters.Flush();
      plain.Flush();
      for (int32_t c = 0; c < kColumns; ++c) {
        for (int32_t b = 0; b < compared_bits; ++b) {
          ASSERT_EQ(at_once.Flips(c, b), one_by_one.Flips(c, b))
              << "compared " << compared_bits << " column " << c << " bit " << b;
        }
        for (int32_t d = 0; d <= compared_bits; ++d) {
          ASSERT_EQ(at_once.Distances(c, d), one_by_one.Distances(c, d))
              << "compared " << compared_bits << " column " << c << " distance " << d;
        }
      }
      EXPECT_TRUE(bic_at_once == bic_one_by_one) << "compared " << compared_bits;
      if (bic && compared_bits >= 16) {
        // The BIC counts did see the trials.
        EXPECT_GT(bic_at_once.At(1 + 25, 1, 2), 0U) << "compared " << compared_bits;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(EveryIsa, Word16TrialsTest, ::testing::ValuesIn(kEveryIsa),
                         [](const ::testing::TestParamInfo<Isa>& param_info) {
                           return std::string(IsaName(param_info.param));
                         });

}  // namespace
}  // namespace avalanche
