/*
 * Checks the generator against an independent PCG32 model, against pinned values, and for the
 * range and evenness of bounded draws. The model is itself checked first against known outputs, so
 * that a later mismatch points to Generator.
 */
#include "core/common/random.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "core/common/errors.h"
#include "core/testing/pcg32_reference.h"

namespace avalanche {
namespace {

TEST(GeneratorTest, IsPcg32OnItsDefaultStream) {
  // The model first: the first outputs of PCG's reference demo, srandom(42, 54).
  testing::Pcg32Reference demo(42, 54);
  for (const uint32_t word :
       {0xa15c02b7U, 0x7b47f409U, 0xba1d3330U, 0x83d2f293U, 0xbfa4784bU, 0xcbed606eU}) {
    EXPECT_EQ(demo.Next(), word);
  }
  for (const uint32_t seed : {0U, 1U, 42U, 0x5EED2005U, 0xFFFFFFFFU}) {
    Generator generator(seed);
    testing::Pcg32Reference reference(seed, testing::kPcgDefaultSequence);
    for (int i = 0; i < 100; ++i) ASSERT_EQ(generator.NextWord(), reference.Next()) << seed;
    // The generator is 100 words into its sequence here, so matching a fresh reference shows that
    // Seed discards the old state.
    generator.Seed(seed);
    EXPECT_EQ(generator.NextWord(),
              testing::Pcg32Reference(seed, testing::kPcgDefaultSequence).Next())
        << "Seed restarts " << seed;
  }
}

TEST(GeneratorTest, SameSeedSameSequenceOnEveryPlatform) {
  // Pinned: generated input sets, and so every generated report, depend on them.
  Generator generator(0x5EED2005U);
  std::vector<uint32_t> words;
  for (int i = 0; i < 4; ++i) words.push_back(generator.NextWord());
  std::vector<uint32_t> draws;
  // These draws continue after the four words above, so the pinned values hold only in this order.
  for (int i = 0; i < 4; ++i) draws.push_back(generator.Below(255));
  EXPECT_EQ(words, (std::vector<uint32_t>{0xe2e24746, 0x8004edff, 0xcc42c0b1, 0xd113479d}));
  EXPECT_EQ(draws, (std::vector<uint32_t>{142, 92, 114, 144}));

  Generator again(0x5EED2005U);
  EXPECT_EQ(again.NextWord(), words[0]);
  EXPECT_NE(Generator(1).NextWord(), Generator(2).NextWord());
}

TEST(GeneratorTest, BelowStaysInRangeAndIsUnbiased) {
  Generator generator(7);
  // The bounds cover both ends of the rejection step: a power of two has threshold 0 and rejects
  // nothing, while 0x80000001 has threshold 0x7FFFFFFF and rejects nearly half of the words.
  for (const uint32_t bound : {1U, 2U, 3U, 255U, 256U, 1000U, 0x80000001U}) {
    for (int i = 0; i < 2000; ++i) ASSERT_LT(generator.Below(bound), bound) << bound;
  }
  // Chi-square over a bound that is no power of two: biased draws would show.
  constexpr uint32_t kBound = 255;
  // Gives each of the 255 values an expected count of 400.
  constexpr int kDraws = 255 * 400;
  std::array<int, kBound> histogram{};
  for (int i = 0; i < kDraws; ++i) ++histogram[generator.Below(kBound)];
  double chi_square = 0;
  for (const int observed : histogram) {
    const double expected = double{kDraws} / kBound;
    chi_square += (observed - expected) * (observed - expected) / expected;
  }
  EXPECT_LT(chi_square, 340.0);  // 254 degrees of freedom: p < 0.0003 above this
}

TEST(GeneratorTest, BoundOfOneStillAdvancesAndZeroIsRefused) {
  Generator a(3);
  Generator b(3);
  EXPECT_EQ(a.Below(1), 0U);
  b.NextWord();
  // Equality compares the internal state, so this shows that Below(1) consumed exactly one word.
  EXPECT_EQ(a, b);
  EXPECT_THROW(a.Below(0), RangeError);
}

}  // namespace
}  // namespace avalanche
