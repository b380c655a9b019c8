// The pair counts of the bit independence criterion against a plain triple
// loop over pairs, inverted bits and output-bit pairs.
#include "core/counting/bic_counts.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/common/cpu.h"
#include "core/common/errors.h"
#include "core/counting/avalanche.h"
#include "core/primitives/skipjack2/skipjack2.h"
#include "core/testing/random_sets.h"

namespace avalanche {
namespace {

using testing::RandomSets;

// Options that count the pair counts into bic on `threads` threads.
CollectOptions WithPairCounts(BicCounts& bic, int32_t threads) {
  CollectOptions options;
  options.threads = threads;
  options.bic = &bic;
  return options;
}

bool Bit(const TWorkBuf& buffer, int32_t bit) {  // 0-based
  return ((unsigned{buffer[static_cast<size_t>(bit / 8)]} >> (bit % 8)) & 1U) != 0;
}

// expected[column - 1][j - 1][k - 1] for 1 <= j < k <= compared bits,
// counted trial by trial with one EncryptBlock each.
using Expected = std::vector<std::vector<std::vector<uint32_t>>>;

Expected TripleLoop(const RunSettings& params, const InputSets& sets,
                    const BlockEncryptor& encrypt) {
  const int32_t n = 8 * (params.BlockBits / 8);
  const int32_t columns = params.BlockBits + params.KeyBits;
  Expected expected(static_cast<size_t>(columns),
                    std::vector<std::vector<uint32_t>>(
                        static_cast<size_t>(n), std::vector<uint32_t>(static_cast<size_t>(n))));
  const auto rounds = static_cast<uint8_t>(params.Rounds);
  for (int32_t b = 0; b < params.BlockCount; ++b) {
    for (int32_t k = 0; k < params.KeyCount; ++k) {
      TWorkBuf block{};
      TWorkBuf key{};
      std::copy_n(sets.Blocks.begin() + b * params.BlockBytes, params.BlockBytes, block.begin());
      std::copy_n(sets.Keys.begin() + k * params.KeyBytes, params.KeyBytes, key.begin());
      TWorkBuf reference = block;
      encrypt(reference, key, rounds);
      for (int32_t column = 0; column < columns; ++column) {
        TWorkBuf trial = block;
        TWorkBuf trial_key = key;
        const int32_t bit = column < params.BlockBits ? column : column - params.BlockBits;
        TWorkBuf& inverted = column < params.BlockBits ? trial : trial_key;
        inverted[static_cast<size_t>(bit / 8)] ^= static_cast<uint8_t>(1U << (bit % 8));
        encrypt(trial, trial_key, rounds);
        std::vector<size_t> changed;
        for (int32_t x = 0; x < n; ++x) {
          if (Bit(reference, x) != Bit(trial, x)) changed.push_back(static_cast<size_t>(x));
        }
        for (size_t x = 0; x < changed.size(); ++x) {
          for (size_t y = x + 1; y < changed.size(); ++y) {
            ++expected[static_cast<size_t>(column)][changed[x]][changed[y]];
          }
        }
      }
    }
  }
  return expected;
}

Expected TripleLoop(const RunSettings& params, const InputSets& sets, Primitive primitive) {
  return TripleLoop(params, sets,
                    [primitive](TWorkBuf& block, const TWorkBuf& key, uint8_t rounds) {
                      EncryptBlock(primitive, block, key, rounds);
                    });
}

// The first difference of bic from expected, empty when there is none.
std::string Difference(const Expected& expected, const BicCounts& bic) {
  const auto columns = static_cast<int32_t>(expected.size());
  const int32_t n = columns == 0 ? 0 : static_cast<int32_t>(expected[0].size());
  if (bic.Columns() != columns || bic.ComparedBits() != n) {
    return "size " + std::to_string(bic.Columns()) + "x" + std::to_string(bic.ComparedBits());
  }
  for (int32_t c = 1; c <= columns; ++c) {
    for (int32_t j = 1; j <= n; ++j) {
      for (int32_t k = j + 1; k <= n; ++k) {
        const uint32_t want = expected[static_cast<size_t>(c - 1)][static_cast<size_t>(j - 1)]
                                      [static_cast<size_t>(k - 1)];
        if (bic.At(c, j, k) != want) {
          return "column " + std::to_string(c) + " bits " + std::to_string(j) + "," +
                 std::to_string(k) + ": " + std::to_string(bic.At(c, j, k)) + " instead of " +
                 std::to_string(want);
        }
      }
    }
  }
  return "";
}

TEST(BicCountsTest, EveryThreadCountAndTheSimdAndPlainCodeGiveTheTripleLoopsCounts) {
  BuildPermTable();
  const struct {
    Primitive primitive;
    int32_t block_bits, key_bits, blocks, keys, rounds;
  } cases[] = {
      {Primitive::kIdea, 16, 16, 60, 25, 2},           // 1500 pairs: flushes of 1 to 4 blocks
      {Primitive::kSkipJackTable, 12, 20, 30, 10, 3},  // partial bytes, 8 bits compared
      {Primitive::kRc5, 32, 32, 20, 14, 1},            // bits past the 16 read pass through
      {Primitive::kGost, 24, 8, 9, 3, 5},
      {Primitive::kSkipJack2, 16, 16, 17, 16, 4},
      {Primitive::kNone, 24, 8, 3, 3, 1},             // single changed bits: no pair ever
      {Primitive::kSerpentFull, 128, 16, 13, 20, 1},  // 260 pairs, 97..128 bits buffered
      {Primitive::kSerpentFull, 128, 256, 3, 2, 32},
      {Primitive::kSerpentFull, 100, 77, 4, 3, 2},  // 96 bits compared
      {Primitive::kSerpentFull, 136, 8, 2, 1, 3},   // passed-through block bytes
      {Primitive::kSerpentFull, 7, 9, 3, 2, 31},    // nothing compared
  };
  for (const auto& c : cases) {
    const RunSettings params = RunSettingsFor(c.block_bits, c.key_bits, c.blocks, c.keys, c.rounds);
    const InputSets sets = RandomSets(params, static_cast<uint32_t>(c.block_bits * 7 + c.rounds));
    const std::string what = std::string(PrimitiveName(c.primitive)) + " " +
                             std::to_string(c.block_bits) + "/" + std::to_string(c.key_bits) +
                             " rounds " + std::to_string(c.rounds);
    const Expected expected = TripleLoop(params, sets, c.primitive);
    auto without = std::make_unique<AvalancheCounts>();
    CollectAvalanche(params, sets, c.primitive, *without);

    auto counts = std::make_unique<AvalancheCounts>();
    BicCounts bic;
    CollectAvalancheOneByOne(params, sets, c.primitive, *counts, &bic);
    EXPECT_EQ(Difference(expected, bic), "") << what << ", one by one";
    for (const int32_t threads : {1, 2, 7}) {
      for (const bool simd : {true, false}) {
        CollectOptions options = WithPairCounts(bic, threads);
        options.use_simd = simd;
        CollectAvalanche(params, sets, c.primitive, *counts, options);
        EXPECT_EQ(Difference(expected, bic), "")
            << what << ", " << threads << " threads, simd " << simd;
        EXPECT_TRUE(*counts == *without) << what << ", " << threads << " threads, simd " << simd;
      }
    }
  }
}

TEST(BicCountsTest, AnyEncryptorIsCountedThroughTheGenericCounter) {
  const RunSettings params = RunSettingsFor(64, 40, 30, 10, 2);
  const InputSets sets = RandomSets(params, 11);
  // A 64-bit mixing that, unlike EncryptBlock's Serpent, keeps no state.
  const BlockEncryptor encrypt = [](TWorkBuf& block, const TWorkBuf& key, uint8_t rounds) {
    uint64_t x = 0;
    uint64_t k = 0;
    std::memcpy(&x, block.data(), 8);
    std::memcpy(&k, key.data(), 8);
    for (uint8_t r = 0; r < rounds; ++r) {
      x = (x + k) * 0x9E3779B97F4A7C15ULL;
      x ^= x >> 29U;
    }
    std::memcpy(block.data(), &x, 8);
  };
  BicCounts bic;
  auto counts = std::make_unique<AvalancheCounts>();
  for (const int32_t threads : {1, 7}) {
    CollectAvalanche(params, sets, encrypt, *counts, WithPairCounts(bic, threads));
    EXPECT_EQ(Difference(TripleLoop(params, sets, encrypt), bic), "") << threads;
  }
}

// A set too short fails as the plain order does; the pairs before the
// failure stay counted, in the pair counts as in the flip counts.
TEST(BicCountsTest, AShortSetKeepsThePairCountsOfThePairsBeforeIt) {
  const RunSettings params = RunSettingsFor(16, 16, 10, 3, 2);
  InputSets sets = RandomSets(params, 3);
  sets.Blocks.resize(5 * 2);
  const Expected expected = TripleLoop(RunSettingsFor(16, 16, 5, 3, 2), sets, Primitive::kRc5);
  BicCounts bic;
  auto counts = std::make_unique<AvalancheCounts>();
  for (const int32_t threads : {1, 7}) {
    EXPECT_THROW(
        CollectAvalanche(params, sets, Primitive::kRc5, *counts, WithPairCounts(bic, threads)),
        RangeError);
    EXPECT_EQ(Difference(expected, bic), "") << threads;
  }
}

// A counter keeps as many blocks of 256 pairs as fit into 8 MiB, from one
// to four, and no more than the pairs it expects need.
TEST(BicCountsTest, ACounterKeepsWhatFitsIntoEightMebibytesAndWhatItsShareNeeds) {
  constexpr int64_t kMany = 1'000'000;
  const struct {
    int32_t columns, compared_bits;
    int64_t expected_pairs;
    int32_t pairs_per_flush;
  } cases[] = {
      {2, 16, kMany, 1024},    {384, 128, kMany, 1024},  // 1.5 MiB a block
      {680, 128, kMany, 768},                            // 2.7 MiB
      {1024, 128, kMany, 512},                           // 4 MiB
      {1024, 512, kMany, 256},                           // 16 MiB: one block all the same
      {1, 0, kMany, 1024},     {384, 128, 667, 768},     // 15 workers' share of 10,000
      {384, 128, 10, 256},     {384, 128, 256, 256},    {384, 128, 257, 512}, {384, 128, 0, 256},
  };
  for (const auto& c : cases) {
    BicCounts bic;
    bic.Reset(c.columns, c.compared_bits);
    BicTotals totals(bic);
    const BicCounter counter(totals, Isa::kPortable, c.expected_pairs);
    EXPECT_EQ(counter.PairsPerFlush(), c.pairs_per_flush)
        << c.columns << " " << c.compared_bits << " " << c.expected_pairs;
  }
}

// One worker's counter on its own: it flushes by itself after
// PairsPerFlush() pairs, and a count past the limit fails at the flush that
// passes it.
TEST(BicCountsTest, ACounterFlushesByItselfAndFailsPastTheLimit) {
  for (const Isa isa : kEveryIsa) {
    BicCounts bic;
    bic.Reset(2, 16);
    BicTotals totals(bic, 1100);
    BicCounter counter(totals, isa);
    const uint32_t both = 0b101;  // output bits 1 and 3
    for (int pair = 0; pair < counter.PairsPerFlush(); ++pair) {
      counter.AddTrial(1, &both, 1);
      counter.EndPair();
    }
    EXPECT_EQ(bic.At(2, 1, 3), 1024U);
    EXPECT_EQ(bic.At(2, 1, 2), 0U);
    EXPECT_EQ(bic.At(1, 1, 3), 0U);
    for (int pair = 0; pair < 76; ++pair) {
      counter.AddTrial(1, &both, 1);
      counter.EndPair();
    }
    counter.Flush();
    EXPECT_EQ(bic.At(2, 1, 3), 1100U);
    counter.AddTrial(1, &both, 1);
    counter.EndPair();
    EXPECT_THROW(counter.Flush(), IntOverflowError);
  }
}

TEST(BicCountsTest, CountsAreAddressedByOneBasedColumnAndBitPair) {
  BicCounts bic;
  bic.Reset(3, 4);
  EXPECT_EQ(bic.BitPairsPerColumn(), 6U);
  // Column 1 (0-based) holds (1,2) (1,3) (1,4) (2,3) (2,4) (3,4) in order.
  const std::span<uint32_t> column = bic.Column(1);
  for (size_t i = 0; i < column.size(); ++i) column[i] = static_cast<uint32_t>(10 + i);
  EXPECT_EQ(bic.At(2, 1, 2), 10U);
  EXPECT_EQ(bic.At(2, 1, 4), 12U);
  EXPECT_EQ(bic.At(2, 2, 3), 13U);
  EXPECT_EQ(bic.At(2, 3, 4), 15U);
  EXPECT_EQ(bic.At(1, 3, 4), 0U);
  EXPECT_THROW(bic.At(0, 1, 2), RangeError);
  EXPECT_THROW(bic.At(4, 1, 2), RangeError);
  EXPECT_THROW(bic.At(1, 2, 2), RangeError);
  EXPECT_THROW(bic.At(1, 3, 5), RangeError);
  EXPECT_THROW(bic.Column(3), RangeError);
  bic.Clear();
  EXPECT_EQ(bic.At(2, 3, 4), 0U);
  EXPECT_THROW(bic.Reset(0, 8), RangeError);
  EXPECT_THROW(bic.Reset(1, 513), RangeError);
}

}  // namespace
}  // namespace avalanche
