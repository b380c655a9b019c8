#include "core/primitives/skipjack2/skipjack2_lanes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace avalanche {
namespace {

constexpr std::array<size_t, 14> kLengths = {0, 1, 7, 8, 9, 15, 16, 17, 31, 63, 64, 65, 255, 300};

// Random words with the halves' extremes first: row 255 ends the table.
std::vector<uint16_t> RandomWords(std::mt19937& random, size_t n) {
  constexpr std::array<uint16_t, 6> kEdges = {0xFFFF, 0x0000, 0x00FF, 0xFF00, 0xFFFE, 0xFEFF};
  std::vector<uint16_t> words(n);
  for (size_t i = 0; i < n; ++i) {
    words[i] = i < kEdges.size() ? kEdges[i] : static_cast<uint16_t>(random());
  }
  return words;
}

std::unique_ptr<TPermTable> TableFrom(uint32_t seed) {
  auto table = std::make_unique<TPermTable>();
  Generator generator(seed);
  BuildPermTable(*table, generator);
  return table;
}

class SkipJack2LanesTest : public ::testing::TestWithParam<Isa> {
 protected:
  void SetUp() override {
    if (!IsaSupported(GetParam())) GTEST_SKIP() << "not supported by this processor";
  }
};

TEST_P(SkipJack2LanesTest, EachWordIsTheScalarEncryptionOnTheSameTable) {
  std::mt19937 random(20261226);
  for (const uint32_t seed : {kPermTableSeed, 12345U}) {
    const auto table = TableFrom(seed);
    for (unsigned r = 0; r <= 129; ++r) {
      const auto rounds = static_cast<uint8_t>(r == 129 ? 255 : r);
      const size_t n = kLengths[r % kLengths.size()];
      const auto blocks = RandomWords(random, n);
      const auto keys = RandomWords(random, n);
      constexpr uint16_t kUntouched = 0xA5A5;
      std::vector<uint16_t> out(n + 32, kUntouched);
      SkipJack2Encrypt16Lanes(*table, GetParam(), blocks.data(), keys.data(), out.data(), n,
                              rounds);
      for (size_t i = 0; i < n; ++i) {
        ASSERT_EQ(out[i], SkipJack2Encrypt16(*table, blocks[i], keys[i], rounds))
            << "word " << i << " of " << n << ", rounds " << unsigned{rounds} << ", seed " << seed;
      }
      for (size_t i = n; i < out.size(); ++i) ASSERT_EQ(out[i], kUntouched);
    }
  }
}

TEST_P(SkipJack2LanesTest, EveryLengthAtSeveralRoundCounts) {
  std::mt19937 random(7);
  const auto table = TableFrom(kPermTableSeed);
  for (const uint8_t rounds : std::array<uint8_t, 3>{1, 3, 32}) {
    for (const size_t n : kLengths) {
      const auto blocks = RandomWords(random, n + 1000);
      const auto keys = RandomWords(random, n + 1000);
      std::vector<uint16_t> out(blocks.size());
      SkipJack2Encrypt16Lanes(*table, GetParam(), blocks.data(), keys.data(), out.data(),
                              out.size(), rounds);
      for (size_t i = 0; i < out.size(); ++i) {
        ASSERT_EQ(out[i], SkipJack2Encrypt16(*table, blocks[i], keys[i], rounds))
            << "word " << i << " of " << out.size();
      }
    }
  }
}

TEST_P(SkipJack2LanesTest, OutMayBeTheBlocksOrTheKeys) {
  std::mt19937 random(11);
  const auto table = TableFrom(kPermTableSeed);
  const auto blocks = RandomWords(random, 333);
  auto keys = RandomWords(random, 333);
  // A run for the vectors between words with their own keys.
  std::fill(keys.begin() + 100, keys.begin() + 200, uint16_t{0x1234});
  std::vector<uint16_t> expected(blocks.size());
  for (size_t i = 0; i < blocks.size(); ++i) {
    expected[i] = SkipJack2Encrypt16(*table, blocks[i], keys[i], 5);
  }
  auto in_blocks = blocks;
  SkipJack2Encrypt16Lanes(*table, GetParam(), in_blocks.data(), keys.data(), in_blocks.data(),
                          in_blocks.size(), 5);
  EXPECT_EQ(in_blocks, expected);
  auto in_keys = keys;
  SkipJack2Encrypt16Lanes(*table, GetParam(), blocks.data(), in_keys.data(), in_keys.data(),
                          in_keys.size(), 5);
  EXPECT_EQ(in_keys, expected);
}

// Keys in runs of one value, as the trials of a pair share theirs: runs long
// enough for the vectors (16 words with AVX-512, 128 with AVX2), others just
// too short, at the ends and between words with their own keys.
TEST_P(SkipJack2LanesTest, RunsOfOneKeyGiveTheScalarEncryption) {
  const struct {
    const char* layout;
    std::vector<size_t> runs;           // lengths of the runs of one key, in order
    bool last_under_first_key = false;  // or under a key of its own
  } cases[] = {
      {"one key", {4096}},
      {"one key, tails", {16 + 1}},
      {"one key, tails for AVX2", {128 + 33}},
      {"just long enough", {16, 128}},
      {"just too short", {15, 15, 127}},
      {"pair-like", {17, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 17, 1, 1, 1}},
      {"vector runs and groups", {1, 64, 2, 3, 65, 127, 4, 256, 1, 16, 31}},
      // A pair's words padded to whole vectors of 32 under the pair's key.
      {"pair padded", {17, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 31}, true},
      {"first key scattered", {10, 1, 5, 2, 4, 1, 4, 1, 9}, true},
      {"first key scattered past the sorted batches", {100, 57, 100, 1}, true},
  };
  std::mt19937 random(17);
  const auto table = TableFrom(kPermTableSeed);
  for (const auto& c : cases) {
    std::vector<uint16_t> keys;
    for (size_t r = 0; r < c.runs.size(); ++r) {
      // The first run's rows are 255, which ends the table.
      const bool first_key = r == 0 || (c.last_under_first_key && r + 1 == c.runs.size());
      const auto key = first_key ? uint16_t{0xFFFF} : static_cast<uint16_t>(random());
      keys.insert(keys.end(), c.runs[r], key);
    }
    const auto blocks = RandomWords(random, keys.size());
    for (const uint8_t rounds : std::array<uint8_t, 4>{0, 1, 32, 255}) {
      std::vector<uint16_t> out(keys.size());
      SkipJack2Encrypt16Lanes(*table, GetParam(), blocks.data(), keys.data(), out.data(),
                              out.size(), rounds);
      for (size_t i = 0; i < out.size(); ++i) {
        ASSERT_EQ(out[i], SkipJack2Encrypt16(*table, blocks[i], keys[i], rounds))
            << c.layout << ", word " << i << ", rounds " << unsigned{rounds};
      }
    }
  }
}

// The form without a table reads the program's PermTable as it is at the
// call, so a table rebuilt later is the one used.
TEST_P(SkipJack2LanesTest, TheProgramsFormReadsPermTableAtTheCall) {
  const auto saved = std::make_unique<TPermTable>(PermTable);
  std::mt19937 random(13);
  const auto blocks = RandomWords(random, 100);
  const auto keys = RandomWords(random, 100);
  std::vector<uint16_t> out(blocks.size());
  for (const uint32_t seed : {kPermTableSeed, 99U}) {
    Generator generator(seed);
    BuildPermTable(PermTable, generator);
    SkipJack2Encrypt16Lanes(GetParam(), blocks.data(), keys.data(), out.data(), out.size(), 4);
    for (size_t i = 0; i < out.size(); ++i) {
      EXPECT_EQ(out[i], SkipJack2Encrypt16(blocks[i], keys[i], 4)) << "seed " << seed;
    }
  }
  PermTable = *saved;
}

INSTANTIATE_TEST_SUITE_P(EveryIsa, SkipJack2LanesTest, ::testing::ValuesIn(kEveryIsa),
                         [](const ::testing::TestParamInfo<Isa>& isa_info) {
                           return std::string(IsaName(isa_info.param));
                         });

}  // namespace
}  // namespace avalanche
