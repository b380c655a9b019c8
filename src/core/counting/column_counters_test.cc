#include "core/counting/column_counters.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/common/errors.h"

namespace avalanche {
namespace {

class ColumnCountersTest : public ::testing::TestWithParam<Isa> {
 protected:
  void SetUp() override {
    if (!IsaSupported(GetParam())) GTEST_SKIP() << "not supported by this processor";
  }
  Isa isa() const { return GetParam(); }
};

TEST_P(ColumnCountersTest, CountsEachSetBitOfEachTrialAndItsDistance) {
  std::mt19937 random(42);
  // Five columns, and 21: kept differences are added several columns at a
  // time, with columns that had no trial among them.
  struct Shape {
    int32_t compared_bits;
    int32_t columns;
  };
  const Shape shapes[] = {{0, 5},   {8, 5},   {16, 5},  {24, 5},   {97, 5},  {104, 5},
                          {128, 5}, {200, 5}, {512, 5}, {104, 21}, {128, 21}};
  for (const Shape& shape : shapes) {
    const int32_t compared_bits = shape.compared_bits;
    const int32_t columns = shape.columns;
    ColumnTotals totals(columns, compared_bits);
    ColumnCounters counters(totals, isa());
    std::vector<std::vector<uint32_t>> flips(static_cast<size_t>(columns),
                                             std::vector<uint32_t>(512));
    std::vector<std::vector<uint32_t>> distances(static_cast<size_t>(columns),
                                                 std::vector<uint32_t>(513));
    // Past one flush, and not a whole number of the pairs whose differences
    // may be kept before they are added.
    for (int pair = 0; pair < 307; ++pair) {
      for (int32_t c = 0; c < columns; ++c) {
        // Now and then a column has no trial in a pair, or an unchanged one.
        if ((pair + c) % 11 == 0) continue;
        if ((pair + 2 * c) % 7 == 0) {
          counters.AddUnchanged(c);
          ++distances[static_cast<size_t>(c)][0];
          continue;
        }
        // Sometimes fewer words than the compared bits take: the rest count
        // as zero.
        const int32_t words =
            counters.DiffWords() - (pair % 3 == 0 && counters.DiffWords() > 0 ? 1 : 0);
        std::vector<uint32_t> diff(16, 0);
        int32_t distance = 0;
        for (int32_t w = 0; w < words; ++w) {
          diff[static_cast<size_t>(w)] =
              static_cast<uint32_t>(random()) & static_cast<uint32_t>(random());
          if (32 * (w + 1) > compared_bits)
            diff[static_cast<size_t>(w)] &= (1U << (compared_bits % 32)) - 1U;
          distance += std::popcount(diff[static_cast<size_t>(w)]);
          for (int b = 0; b < 32; ++b) {
            if ((diff[static_cast<size_t>(w)] >> b) & 1U)
              ++flips[static_cast<size_t>(c)][static_cast<size_t>(32 * w + b)];
          }
        }
        counters.AddTrial(c, diff.data(), words);
        ++distances[static_cast<size_t>(c)][static_cast<size_t>(distance)];
      }
      counters.EndPair();
    }
    counters.Flush();
    for (int32_t c = 0; c < columns; ++c) {
      for (int32_t b = 0; b < compared_bits; ++b) {
        ASSERT_EQ(totals.Flips(c, b), flips[static_cast<size_t>(c)][static_cast<size_t>(b)])
            << "compared " << compared_bits << " column " << c << " bit " << b;
      }
      for (int32_t d = 0; d <= compared_bits; ++d) {
        ASSERT_EQ(totals.Distances(c, d), distances[static_cast<size_t>(c)][static_cast<size_t>(d)])
            << "compared " << compared_bits << " column " << c << " distance " << d;
      }
    }
  }
}

TEST_P(ColumnCountersTest, LaneTrialsCountAsTheirDifferencesOneByOne) {
  std::mt19937 random(7);
  for (const int32_t compared_bits : {40, 104, 128, 160}) {
    constexpr int32_t kColumns = 20;
    ColumnTotals by_lanes(kColumns, compared_bits);
    ColumnTotals one_by_one(kColumns, compared_bits);
    ColumnCounters lane_counters(by_lanes, isa());
    ColumnCounters plain_counters(one_by_one, isa());
    std::array<uint32_t, 4> mask{};
    for (size_t w = 0; w < 4; ++w) {
      const int32_t bits = std::clamp(compared_bits - 32 * static_cast<int32_t>(w), 0, 32);
      mask[w] = bits == 32 ? ~0U : (1U << bits) - 1U;
    }
    for (int pair = 0; pair < 40; ++pair) {
      ColumnCounters::LaneWords outputs;
      for (auto& row : outputs) {
        for (auto& word : row) word = static_cast<uint32_t>(random());
      }
      std::array<uint32_t, 4> reference{};
      for (auto& word : reference) word = static_cast<uint32_t>(random());
      // Lanes begin .. end - 1 to columns first .. first + end - begin - 1.
      const auto begin = static_cast<int32_t>(random() % 8);
      const auto end = begin + static_cast<int32_t>(random() % static_cast<uint32_t>(9 - begin));
      const auto first = static_cast<int32_t>(random() % static_cast<uint32_t>(kColumns - 7));
      lane_counters.AddLaneTrials(first, outputs, begin, end, reference, mask);
      for (int32_t l = begin; l < end; ++l) {
        std::array<uint32_t, 4> diff{};
        for (size_t w = 0; w < 4; ++w)
          diff[w] = (outputs[w][static_cast<size_t>(l)] ^ reference[w]) & mask[w];
        plain_counters.AddTrial(first + l - begin, diff.data(),
                                std::min(plain_counters.DiffWords(), 4));
      }
      lane_counters.EndPair();
      plain_counters.EndPair();
    }
    lane_counters.Flush();
    plain_counters.Flush();
    for (int32_t c = 0; c < kColumns; ++c) {
      for (int32_t b = 0; b < compared_bits; ++b) {
        ASSERT_EQ(by_lanes.Flips(c, b), one_by_one.Flips(c, b))
            << "compared " << compared_bits << " column " << c << " bit " << b;
      }
      for (int32_t d = 0; d <= compared_bits; ++d) {
        ASSERT_EQ(by_lanes.Distances(c, d), one_by_one.Distances(c, d))
            << "compared " << compared_bits << " column " << c << " distance " << d;
      }
    }
  }
}

// Several groups in one call count as the same lanes group by group, from
// any first lane to any last one.
TEST_P(ColumnCountersTest, GroupsOfLanesInOneCallCountAsGroupByGroup) {
  std::mt19937 random(11);
  for (const int32_t compared_bits : {40, 104, 128}) {
    constexpr int32_t kColumns = 70;
    ColumnTotals together(kColumns, compared_bits);
    ColumnTotals apart(kColumns, compared_bits);
    ColumnCounters together_counters(together, isa());
    ColumnCounters apart_counters(apart, isa());
    std::array<uint32_t, 4> mask{};
    for (size_t w = 0; w < 4; ++w) {
      const int32_t bits = std::clamp(compared_bits - 32 * static_cast<int32_t>(w), 0, 32);
      mask[w] = bits == 32 ? ~0U : (1U << bits) - 1U;
    }
    for (int pair = 0; pair < 40; ++pair) {
      const auto count = 1 + static_cast<size_t>(random() % 8);
      std::vector<ColumnCounters::LaneWords> groups(count);
      for (auto& group : groups) {
        for (auto& row : group) {
          for (auto& word : row) word = static_cast<uint32_t>(random());
        }
      }
      std::array<uint32_t, 4> reference{};
      for (auto& word : reference) word = static_cast<uint32_t>(random());
      const auto begin = static_cast<int32_t>(random() % 9);
      const auto end =
          count == 1 ? begin + static_cast<int32_t>(random() % static_cast<uint32_t>(9 - begin))
                     : static_cast<int32_t>(random() % 9);
      const int32_t first = pair % 3;
      std::vector<const ColumnCounters::LaneWords*> pointers;
      for (const auto& group : groups) pointers.push_back(&group);
      together_counters.AddLaneTrials(first, pointers, begin, end, reference, mask);
      int32_t column = first;
      for (size_t g = 0; g < count; ++g) {
        const int32_t lane_begin = g == 0 ? begin : 0;
        const int32_t lane_end = g + 1 == count ? end : 8;
        apart_counters.AddLaneTrials(column, groups[g], lane_begin, lane_end, reference, mask);
        column += lane_end - lane_begin;
      }
      together_counters.EndPair();
      apart_counters.EndPair();
    }
    together_counters.Flush();
    apart_counters.Flush();
    for (int32_t c = 0; c < kColumns; ++c) {
      for (int32_t b = 0; b < compared_bits; ++b) {
        ASSERT_EQ(together.Flips(c, b), apart.Flips(c, b))
            << "compared " << compared_bits << " column " << c << " bit " << b;
      }
      for (int32_t d = 0; d <= compared_bits; ++d) {
        ASSERT_EQ(together.Distances(c, d), apart.Distances(c, d))
            << "compared " << compared_bits << " column " << c << " distance " << d;
      }
    }
  }
}

TEST_P(ColumnCountersTest, KeepsCountsPastWhatAByteHolds) {
  ColumnTotals totals(2, 64);
  ColumnCounters counters(totals, isa());
  const uint32_t all[2] = {~0U, ~0U};
  for (int pair = 0; pair < 1000; ++pair) {
    counters.AddTrial(0, all, 2);
    counters.AddSingleBit(1, 63);
    counters.EndPair();
  }
  counters.Flush();
  EXPECT_EQ(totals.Flips(0, 0), 1000U);
  EXPECT_EQ(totals.Flips(0, 63), 1000U);
  EXPECT_EQ(totals.Distances(0, 64), 1000U);
  EXPECT_EQ(totals.Flips(1, 63), 1000U);
  EXPECT_EQ(totals.Flips(1, 62), 0U);
  EXPECT_EQ(totals.Distances(1, 1), 1000U);
}

TEST_P(ColumnCountersTest, UnchangedTrialsCountAtDistanceZero) {
  ColumnTotals totals(3, 16);
  ColumnCounters counters(totals, isa());
  counters.AddUnchanged(2);
  counters.AddUnchanged(2);
  counters.Flush();
  EXPECT_EQ(totals.Distances(2, 0), 2U);
  EXPECT_EQ(totals.Distances(1, 0), 0U);
  for (int32_t b = 0; b < 16; ++b) EXPECT_EQ(totals.Flips(2, b), 0U);
}

TEST_P(ColumnCountersTest, ACountPastTheLimitIsAnOverflow) {
  const uint32_t one = 1;
  const auto count = [&](int32_t pairs, bool flip) {
    ColumnTotals totals(1, 8, 1, 300);
    ColumnCounters counters(totals, isa());
    for (int32_t pair = 0; pair < pairs; ++pair) {
      if (flip) {
        counters.AddTrial(0, &one, 1);  // distance 1, bit 0
      } else {
        counters.AddUnchanged(0);
      }
      counters.EndPair();
    }
    counters.Flush();
  };
  EXPECT_NO_THROW(count(300, true));
  EXPECT_THROW(count(301, true), IntOverflowError);
  EXPECT_THROW(count(301, false), IntOverflowError);

  // Under a limit below what a byte holds, the flush of the bytes after
  // kPairsPerFlush pairs fails already.
  ColumnTotals low(1, 8, 1, 100);
  ColumnCounters counters(low, isa());
  for (int32_t pair = 1; pair < ColumnCounters::kPairsPerFlush; ++pair) {
    counters.AddTrial(0, &one, 1);
    ASSERT_NO_THROW(counters.EndPair()) << pair;
  }
  counters.AddTrial(0, &one, 1);
  EXPECT_THROW(counters.EndPair(), IntOverflowError);
}

// Workers flushing into one set of totals at the same time, each many times
// and across more groups of columns than there are workers: every total is
// the sum of all of them, and a total past the limit is an overflow for the
// worker whose flush takes it there.
TEST_P(ColumnCountersTest, WorkersFlushingAtOnceAddUp) {
  constexpr int32_t kColumns = 70;  // five groups, the last one short
  constexpr int kWorkers = 4;
  ColumnTotals totals(kColumns, 24, kWorkers);
  {
    std::vector<std::jthread> workers;
    for (int w = 0; w < kWorkers; ++w) {
      workers.emplace_back([&totals, w, this] {
        ColumnCounters counters(totals, isa());
        const uint32_t bit = 1U << (w + 3);
        for (int pair = 0; pair < 1000 * (w + 1); ++pair) {
          for (int32_t c = 0; c < kColumns; ++c) counters.AddTrial(c, &bit, 1);
          counters.EndPair();
        }
        counters.Flush();
      });
    }
  }
  for (int32_t c = 0; c < kColumns; ++c) {
    for (int w = 0; w < kWorkers; ++w) {
      EXPECT_EQ(totals.Flips(c, w + 3), 1000U * static_cast<uint32_t>(w + 1)) << c;
    }
    EXPECT_EQ(totals.Flips(c, 0), 0U);
    EXPECT_EQ(totals.Distances(c, 1), 10000U) << c;
  }

  ColumnTotals small(2, 8, 4, 300);
  const uint32_t bit5 = 1U << 5;
  const auto worker = [&](int32_t pairs) {
    ColumnCounters counters(small, isa());
    for (int32_t pair = 0; pair < pairs; ++pair) {
      counters.AddTrial(1, &bit5, 1);
      counters.EndPair();
    }
    counters.Flush();
  };
  worker(100);
  EXPECT_NO_THROW(worker(200));
  EXPECT_EQ(small.Flips(1, 5), 300U);
  EXPECT_THROW(worker(1), IntOverflowError);
  // Room for four workers: a fifth is refused.
  const ColumnCounters fourth(small, isa());
  EXPECT_THROW(ColumnCounters(small, isa()), RangeError);
}

// A worker's counts reach the shared totals at its Flush and not before, so
// that workers write nothing there while they count; what it counts after a
// Flush goes out at the next one. Every column gets a trial per pair, a
// buffered width (104 bits) and a plain one (24 bits) alike.
TEST_P(ColumnCountersTest, CountsReachTheSharedTotalsAtFlushAlone) {
  struct Case {
    int32_t first_pairs;   // before the first Flush
    int32_t second_pairs;  // between the first and the second
  };
  const Case cases[] = {{600, 0}, {300, 300}, {300, 10}, {10, 300}, {255, 255}, {254, 1}};
  constexpr int32_t kColumns = 20;  // two groups
  for (const int32_t compared_bits : {24, 104}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(::testing::Message() << compared_bits << " bits, " << c.first_pairs << " then "
                                        << c.second_pairs << " pairs");
      ColumnTotals totals(kColumns, compared_bits);
      ColumnCounters counters(totals, isa());
      const uint32_t diff = 0x5U;  // output bits 0 and 2
      const auto count = [&](int32_t pairs) {
        for (int32_t pair = 0; pair < pairs; ++pair) {
          for (int32_t column = 0; column < kColumns; ++column) counters.AddTrial(column, &diff, 1);
          counters.EndPair();
        }
      };
      count(c.first_pairs);
      EXPECT_EQ(totals.Flips(0, 0), 0U);
      EXPECT_EQ(totals.Distances(kColumns - 1, 2), 0U);
      counters.Flush();
      const auto first = static_cast<uint32_t>(c.first_pairs);
      EXPECT_EQ(totals.Flips(kColumns - 1, 2), first);
      count(c.second_pairs);
      EXPECT_EQ(totals.Distances(0, 2), first);
      counters.Flush();
      const auto all = static_cast<uint32_t>(c.first_pairs + c.second_pairs);
      for (int32_t column = 0; column < kColumns; ++column) {
        ASSERT_EQ(totals.Flips(column, 0), all) << column;
        ASSERT_EQ(totals.Flips(column, 1), 0U) << column;
        ASSERT_EQ(totals.Flips(column, 2), all) << column;
        ASSERT_EQ(totals.Distances(column, 2), all) << column;
        ASSERT_EQ(totals.Distances(column, 0), 0U) << column;
      }
    }
  }
}

// Workers whose counts each stay within the limit while they count, but not
// once they are added up: the Flush that takes a total past it fails.
TEST_P(ColumnCountersTest, WorkersWithinTheLimitEachCanPassItTogether) {
  ColumnTotals totals(1, 8, 2, 600);
  const uint32_t bit = 1;
  const auto worker = [&](int32_t pairs) {
    ColumnCounters counters(totals, isa());
    for (int32_t pair = 0; pair < pairs; ++pair) {
      counters.AddTrial(0, &bit, 1);
      counters.EndPair();
    }
    counters.Flush();
  };
  worker(300);
  EXPECT_THROW(worker(301), IntOverflowError);
}

// The storage of a finished counting is handed to the next one as it was.
TEST_P(ColumnCountersTest, ACountingSeesNothingOfTheOneBefore) {
  const uint32_t all = ~0U;
  for (int run = 0; run < 2; ++run) {
    ColumnTotals totals(40, 32, 2);  // three groups of columns
    ColumnCounters counters(totals, isa());
    if (run == 0) {
      ColumnCounters other(totals, isa());
      for (int32_t c = 0; c < 40; ++c) {
        counters.AddTrial(c, &all, 1);
        other.AddTrial(c, &all, 1);
      }
      counters.Flush();
      other.Flush();
      EXPECT_EQ(totals.Flips(39, 31), 2U);
      continue;
    }
    counters.AddTrial(3, &all, 1);
    EXPECT_EQ(totals.Flips(3, 0), 0U);  // nothing flushed yet
    counters.Flush();
    for (int32_t c = 0; c < 40; ++c) {
      for (int32_t b = 0; b < 32; ++b) ASSERT_EQ(totals.Flips(c, b), c == 3 ? 1U : 0U) << c;
      for (int32_t d = 0; d <= 32; ++d) {
        ASSERT_EQ(totals.Distances(c, d), c == 3 && d == 32 ? 1U : 0U) << c;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(EveryIsa, ColumnCountersTest, ::testing::ValuesIn(kEveryIsa),
                         [](const ::testing::TestParamInfo<Isa>& param_info) {
                           return std::string(IsaName(param_info.param));
                         });

}  // namespace
}  // namespace avalanche
