/*
 * Checks the SkipJack and GOST batch forms word by word against their scalar functions, once for
 * each instruction set in kEveryIsa. The tests vary the round count, the length and the aliasing
 * of out in turn, all on words from RandomWords. Fixed generator seeds make a failing case come
 * back on the next run.
 */
#include "core/primitives/simple/skipjack_gost_lanes.h"

#include <gtest/gtest.h>

#include <array>
#include <random>
#include <string>
#include <vector>

#include "core/primitives/simple/simple_primitives.h"
#include "core/primitives/word16_lanes.h"

namespace avalanche {
namespace {

using Scalar = uint16_t (*)(uint16_t block, uint16_t key, uint8_t rounds);

// Pairs a batch form with the scalar function that defines its results; name only labels failures.
struct BatchForm {
  const char* name;
  Word16Lanes lanes;
  Scalar scalar;
};
constexpr std::array<BatchForm, 2> kForms = {
    {{"SkipJack", SkipJackEncrypt16Lanes, SkipJackEncrypt16},
     {"GOST", GostEncrypt16Lanes, GostEncrypt16}}};

// Lengths around the steps of every path (32 and 64 words, four groups of
// them) and the tails between.
constexpr std::array<size_t, 14> kLengths = {0,  1,  7,   31,  32,  33,  63,
                                             64, 65, 127, 255, 256, 257, 300};

// Random words with the halves' extremes first, where byte additions wrap.
std::vector<uint16_t> RandomWords(std::mt19937& random, size_t n) {
  // Blocks and keys both begin with these, so equal edges meet: in word 1 the first SkipJack or
  // GOST addition is 0xFF + 0xFF, which wraps to 0xFE.
  constexpr std::array<uint16_t, 6> kEdges = {0x0000, 0xFFFF, 0x00FF, 0xFF00, 0x8080, 0x7F7F};
  std::vector<uint16_t> words(n);
  for (size_t i = 0; i < n; ++i) {
    // An n below six gets just the first n edges; past them, the cast keeps the low 16 bits of
    // each 32-bit draw.
    words[i] = i < kEdges.size() ? kEdges[i] : static_cast<uint16_t>(random());
  }
  return words;
}

class SkipJackGostLanesTest : public ::testing::TestWithParam<Isa> {
 protected:
  void SetUp() override {
    // A skip in SetUp also keeps the test body from running, so no kernel is called on a processor
    // that lacks its instructions.
    if (!IsaSupported(GetParam())) GTEST_SKIP() << "not supported by this processor";
  }
};

// Every round count the scalar functions take up to 128, and 255, each on a
// length from the table in turn; the words past n are left alone.
TEST_P(SkipJackGostLanesTest, EachWordIsTheScalarEncryption) {
  std::mt19937 random(20261226);
  std::vector<unsigned> round_counts(129);
  for (unsigned r = 0; r <= 128; ++r) round_counts[r] = r;
  round_counts.push_back(255);
  for (const auto& form : kForms) {
    for (size_t t = 0; t < round_counts.size(); ++t) {
      const auto rounds = static_cast<uint8_t>(round_counts[t]);
      // Round count 255 sits at t = 129, and 129 % 14 = 3 gives it 31 words.
      const size_t n = kLengths[t % kLengths.size()];
      const auto blocks = RandomWords(random, n);
      const auto keys = RandomWords(random, n);
      constexpr uint16_t kUntouched = 0xA5A5;
      // The 64 spare words equal the widest path's step, so a whole vector stored over a partial
      // tail would show up in them.
      std::vector<uint16_t> out(n + 64, kUntouched);
      form.lanes(GetParam(), blocks.data(), keys.data(), out.data(), n, rounds);
      for (size_t i = 0; i < n; ++i) {
        ASSERT_EQ(out[i], form.scalar(blocks[i], keys[i], rounds))
            << form.name << " word " << i << " of " << n << ", rounds " << unsigned{rounds};
      }
      for (size_t i = n; i < out.size(); ++i) ASSERT_EQ(out[i], kUntouched) << form.name;
    }
  }
}

// Adds 1000 to each table length, so whole steps always come before the tail: 1000 words are 15
// steps of 64 and 40 more.
TEST_P(SkipJackGostLanesTest, EveryLengthAtSeveralRoundCounts) {
  std::mt19937 random(7);
  for (const auto& form : kForms) {
    for (const uint8_t rounds : std::array<uint8_t, 3>{1, 3, 32}) {
      for (const size_t n : kLengths) {
        const auto blocks = RandomWords(random, n + 1000);
        const auto keys = RandomWords(random, n + 1000);
        std::vector<uint16_t> out(blocks.size());
        form.lanes(GetParam(), blocks.data(), keys.data(), out.data(), out.size(), rounds);
        for (size_t i = 0; i < out.size(); ++i) {
          ASSERT_EQ(out[i], form.scalar(blocks[i], keys[i], rounds))
              << form.name << " word " << i << " of " << out.size();
        }
      }
    }
  }
}

// A kernel must read a word's block and key before it stores that word's result. 333 words are
// five steps of 64 and 13 more, so both whole steps and a tail run in place.
TEST_P(SkipJackGostLanesTest, OutMayBeTheBlocksOrTheKeys) {
  std::mt19937 random(11);
  for (const auto& form : kForms) {
    const auto blocks = RandomWords(random, 333);
    const auto keys = RandomWords(random, 333);
    std::vector<uint16_t> expected(blocks.size());
    // Worked out from the untouched originals, since the calls below overwrite their own input
    // copies.
    for (size_t i = 0; i < blocks.size(); ++i) expected[i] = form.scalar(blocks[i], keys[i], 5);
    auto in_blocks = blocks;
    form.lanes(GetParam(), in_blocks.data(), keys.data(), in_blocks.data(), in_blocks.size(), 5);
    EXPECT_EQ(in_blocks, expected) << form.name;
    auto in_keys = keys;
    form.lanes(GetParam(), blocks.data(), in_keys.data(), in_keys.data(), in_keys.size(), 5);
    EXPECT_EQ(in_keys, expected) << form.name;
  }
}

INSTANTIATE_TEST_SUITE_P(EveryIsa, SkipJackGostLanesTest, ::testing::ValuesIn(kEveryIsa),
                         [](const ::testing::TestParamInfo<Isa>& isa_info) {
                           // Becomes part of the test's name, so it must be unique for each set
                           // and hold only characters that GoogleTest accepts there.
                           return std::string(IsaName(isa_info.param));
                         });

}  // namespace
}  // namespace avalanche
