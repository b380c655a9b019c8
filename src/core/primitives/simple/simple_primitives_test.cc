/*
 * Checks the scalar primitives one word at a time, against products and ciphertexts given as
 * constants, rounds worked by hand, and rules that tie different round counts together. The lookup
 * table gets a test of its own, since the SkipJack test takes its expected value from that same
 * table and could not notice a wrong entry.
 */
#include "core/primitives/simple/simple_primitives.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>

#include "core/primitives/f_table.h"

namespace avalanche {
namespace {

using Encrypt16 = uint16_t (*)(uint16_t, uint16_t, uint8_t);

struct Named {
  const char* name;
  Encrypt16 encrypt;
};
constexpr std::array<Named, 4> kPrimitives = {{{"IDEA", IdeaEncrypt16},
                                               {"SkipJack", SkipJackEncrypt16},
                                               {"RC5", Rc5Encrypt16},
                                               {"GOST", GostEncrypt16}}};

// 256 is -1 modulo 257 and 255 is -2, so 0 * 0 gives 1, 0 * 255 gives 2 and 255 * 255 gives 4.
TEST(MulMod257Test, ZeroStandsFor256) {
  const struct {
    uint8_t a, b, product;
  } cases[] = {{0, 0, 1},   {0, 1, 0},     {0, 255, 2},     {16, 16, 0},
               {2, 128, 0}, {255, 255, 4}, {0x12, 0x56, 6}, {6, 0x30, 0x1F}};
  for (const auto& c : cases) {
    EXPECT_EQ(MulMod257(c.a, c.b), c.product) << int{c.a} << " * " << int{c.b};
    EXPECT_EQ(MulMod257(c.b, c.a), c.product);
  }
}

// The all-zero IDEA case still multiplies: A = 256 * 256 = 1, C = (0 + 1) * 0 = 0, and A * C = 1 *
// 256 is written as 0.
TEST(Simple16Test, KnownAnswers) {
  // (H, L) = (0x12, 0x34), (KH, KL) = (0x56, 0x78) unless all zero.
  const struct {
    Encrypt16 encrypt;
    uint16_t block, key;
    uint8_t rounds;
    uint16_t expected;
  } cases[] = {
      {IdeaEncrypt16, 0x1234, 0x5678, 1, 0x301F}, {IdeaEncrypt16, 0x1234, 0x5678, 3, 0x907F},
      {IdeaEncrypt16, 0x0000, 0x0000, 1, 0x0000}, {Rc5Encrypt16, 0x1234, 0x5678, 1, 0xB804},
      {Rc5Encrypt16, 0x1234, 0x5678, 3, 0xE55C},  {Rc5Encrypt16, 0x0000, 0x0000, 1, 0x0000},
      {GostEncrypt16, 0x1234, 0x5678, 1, 0x4343}, {GostEncrypt16, 0x1234, 0x5678, 3, 0xE695},
      {GostEncrypt16, 0x0000, 0x0000, 1, 0x0000},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.encrypt(c.block, c.key, c.rounds), c.expected)
        << std::hex << c.block << " " << c.key << " rounds " << std::dec << int{c.rounds};
  }
}

TEST(Simple16Test, SkipJackAddsKeyHalvesBeforeEachLookup) {
  // One round worked by hand: A = F[0x34 + 0x56] ^ 0x12, B = F[A + 0x78] ^ 0x34.
  const auto a = static_cast<uint8_t>(FTable[0x8A] ^ 0x12);
  // The sum is an int and can pass 255, so it is cut to a byte before it indexes the 256 entries.
  const auto b = static_cast<uint8_t>(FTable[static_cast<uint8_t>(a + 0x78)] ^ 0x34);
  EXPECT_EQ(SkipJackEncrypt16(0x1234, 0x5678, 1), b << 8 | a);
}

TEST(Simple16Test, RoundCountIsTheNumberOfRounds) {
  for (const auto& [name, encrypt] : kPrimitives) {
    for (const uint16_t block : std::array<uint16_t, 4>{0x0000, 0x1234, 0xFFFF, 0x8001}) {
      EXPECT_EQ(encrypt(block, 0x5678, 0), block) << name;
      // 255 rounds are 255 single rounds: the count is unsigned.
      uint16_t stepped = block;
      for (int i = 0; i < 255; ++i) stepped = encrypt(stepped, 0xA5C3, 1);
      EXPECT_EQ(encrypt(block, 0xA5C3, 255), stepped) << name;
      // Splitting the count works because each round uses the same key halves and does not depend
      // on its own index.
      EXPECT_EQ(encrypt(encrypt(block, 0xA5C3, 2), 0xA5C3, 3), encrypt(block, 0xA5C3, 5)) << name;
    }
  }
}

TEST(Simple16Test, Rc5RotatesByZeroOnMultiplesOfEight) {
  // L = 0x10: first rotation by 0, A = (0x12 ^ 0x10) + 0x56 = 0x58, also a
  // multiple of 8, so B = (0x58 ^ 0x10) + 0x78 = 0xC0.
  EXPECT_EQ(Rc5Encrypt16(0x1210, 0x5678, 1), 0x58C0);
}

TEST(FTableTest, IsAPermutationStartingAsPublished) {
  // Sorting a copy leaves FTable in order for the comparison below. Sorted entries equal to 0 ..
  // 255 mean that each value occurs once.
  std::array<uint8_t, 256> sorted = FTable;
  std::sort(sorted.begin(), sorted.end());
  for (int i = 0; i < 256; ++i) ASSERT_EQ(sorted[static_cast<size_t>(i)], i);
  const std::array<uint8_t, 8> first = {0xA3, 0xD7, 0x09, 0x83, 0xF8, 0x48, 0xF6, 0xF4};
  // Reordered entries would still form a permutation, so the leading ones are also compared in
  // place.
  EXPECT_TRUE(std::equal(first.begin(), first.end(), FTable.begin()));
}

}  // namespace
}  // namespace avalanche
