/*
 * Checks that Word16LaneCounter, which encrypts a pair's trials together, gives the same counts as
 * Word16PairCounter, which encrypts them one at a time. For each random setting and primitive,
 * both counters get the same pairs, each with its own Counted to collect the results. After a
 * flush, the flips, distances and bit independence counts must be equal. The test runs once for
 * each instruction set and is skipped where the processor lacks it.
 */
#include "core/counting/word16_lane_counter.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/counting/bic_counts.h"
#include "core/counting/column_counters.h"
#include "core/counting/word16_pair_counter.h"
#include "core/primitives/simple/simple_lanes.h"
#include "core/primitives/simple/simple_primitives.h"

namespace avalanche {
namespace {

using CounterFactory = std::unique_ptr<PairCounter> (*)(const RunSettings& params, Isa isa);

// A primitive in both forms under test; the two must compute the same cipher for the comparison to
// mean anything.
struct Primitive16 {
  const char* name;
  CounterFactory one_by_one;  // Word16PairCounter
  Word16Lanes lanes;          // for Word16LaneCounter
};
constexpr std::array<Primitive16, 2> kPrimitives = {{
    {"IDEA", MakeWord16PairCounter<IdeaEncrypt16>, IdeaEncrypt16Lanes},
    {"RC5", MakeWord16PairCounter<Rc5Encrypt16>, Rc5Encrypt16Lanes},
}};

// The counts of one counter over the same pairs: flips, distances and the
// pair counts of the bit independence criterion.
struct Counted {
  // Built in order of dependence: bic is sized before bic_totals is made from it, bic_counter is
  // made from bic_totals, and counters takes both totals and bic_counter.
  Counted(const RunSettings& params, Isa isa)
      : totals(params.BlockBits + params.KeyBits, ComparedBits(params)) {
    bic.Reset(params.BlockBits + params.KeyBits, ComparedBits(params));
    bic_totals = std::make_unique<BicTotals>(bic);
    bic_counter = std::make_unique<BicCounter>(*bic_totals, isa);
    counters = std::make_unique<ColumnCounters>(totals, isa, bic_counter.get());
  }

  // Members are destroyed in reverse order, so counters goes first and the objects it was built on
  // outlive it.
  ColumnTotals totals;
  BicCounts bic;
  std::unique_ptr<BicTotals> bic_totals;
  std::unique_ptr<BicCounter> bic_counter;
  std::unique_ptr<ColumnCounters> counters;
};

class Word16LaneCounterTest : public ::testing::TestWithParam<Isa> {
 protected:
  void SetUp() override {
    // A skip in SetUp also keeps the test body from running, so no code for an unsupported
    // instruction set is reached.
    if (!IsaSupported(GetParam())) GTEST_SKIP() << "not supported by this processor";
  }
  Isa isa() const { return GetParam(); }
};

// Random lengths of 1 to 32 bits for block and key (below 16 bits, 16 and
// past 16, compared bits 0, 8, 16 and more) and round counts 0 to 128 and
// 255, on pairs of random bytes, past one flush of the byte counters.
TEST_P(Word16LaneCounterTest, CountsWhatTheCounterOfOneTrialAtATimeCounts) {
  // The fixed seed gives the same settings and pairs in every run, so a failure can be repeated.
  std::mt19937 random(261226);
  for (int setting = 0; setting < 48; ++setting) {
    const auto block_bits = static_cast<int32_t>(1 + random() % 32);
    const auto key_bits = static_cast<int32_t>(1 + random() % 32);
    // The first two settings pin the extreme round counts, which the random draw of 0 to 128 would
    // miss (255) or seldom hit (0).
    const int32_t rounds = setting == 0   ? 255
                           : setting == 1 ? 0
                                          : static_cast<int32_t>(random() % 129);
    const RunSettings params = RunSettingsFor(block_bits, key_bits, 1, 1, rounds);
    for (const Primitive16& primitive : kPrimitives) {
      const std::string described = std::string(primitive.name) + " " + std::to_string(block_bits) +
                                    "/" + std::to_string(key_bits) + " rounds " +
                                    std::to_string(rounds);
      Counted one_by_one(params, isa());
      Counted lanes(params, isa());
      const auto plain_counter = primitive.one_by_one(params, isa());
      const auto lane_counter = std::make_unique<Word16LaneCounter>(params, isa(), primitive.lanes);
      for (int pair = 0; pair < 300; ++pair) {
        // Four bytes hold the longest length drawn, 32 bits; bytes past a shorter length stay
        // zero.
        std::array<uint8_t, 4> block{};
        std::array<uint8_t, 4> key{};
        for (int32_t b = 0; b < params.BlockBytes; ++b)
          block[static_cast<size_t>(b)] = static_cast<uint8_t>(random());
        for (int32_t b = 0; b < params.KeyBytes; ++b)
          key[static_cast<size_t>(b)] = static_cast<uint8_t>(random());
        plain_counter->CountPair(block.data(), key.data(), *one_by_one.counters);
        lane_counter->CountPair(block.data(), key.data(), *lanes.counters);
      }
      // Both sides are flushed before the totals are read, so that counts still held in the
      // counters are included.
      one_by_one.counters->Flush();
      lanes.counters->Flush();
      const int32_t columns = block_bits + key_bits;
      for (int32_t c = 0; c < columns; ++c) {
        for (int32_t b = 0; b < ComparedBits(params); ++b) {
          ASSERT_EQ(lanes.totals.Flips(c, b), one_by_one.totals.Flips(c, b))
              << described << " column " << c << " bit " << b;
        }
        // A distance can be any value from 0 to the number of compared bits, so the end is
        // included; with no compared bits, distance 0 is still checked.
        for (int32_t d = 0; d <= ComparedBits(params); ++d) {
          ASSERT_EQ(lanes.totals.Distances(c, d), one_by_one.totals.Distances(c, d))
              << described << " column " << c << " distance " << d;
        }
      }
      ASSERT_TRUE(lanes.bic == one_by_one.bic) << described;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(EveryIsa, Word16LaneCounterTest, ::testing::ValuesIn(kEveryIsa),
                         [](const ::testing::TestParamInfo<Isa>& param_info) {
                           return std::string(IsaName(param_info.param));
                         });

}  // namespace
}  // namespace avalanche
