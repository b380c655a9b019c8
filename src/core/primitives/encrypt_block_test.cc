/*
 * Checks the encryption entries and the primitive list against the primitives' own functions and
 * fixed expectations. Counting supplies buffers whose neighbouring bytes differ, so a wrong byte
 * order or a stray write shows. The 16-bit and Serpent results are compared with direct calls, and
 * the threaded test takes EncryptBlock's results as the reference for EncryptBlockReentrant. Tests
 * that encrypt with SkipJack2 call BuildPermTable first, since it reads PermTable.
 */
#include "core/primitives/encrypt_block.h"

#include <gtest/gtest.h>

#include <numeric>
#include <thread>
#include <vector>

#include "core/common/errors.h"
#include "core/primitives/serpent/serpent.h"
#include "core/primitives/simple/simple_primitives.h"
#include "core/primitives/skipjack2/skipjack2.h"

namespace avalanche {
namespace {

// Byte i is first + i modulo 256, so Counting(0x12) starts 12 13 14 in hex.
TWorkBuf Counting(uint8_t first) {
  TWorkBuf buffer{};
  std::iota(buffer.begin(), buffer.end(), first);
  return buffer;
}

TEST(EncryptBlockTest, SixteenBitPrimitivesTakeByteZeroAsTheHighHalf) {
  BuildPermTable();
  const struct {
    Primitive primitive;
    uint16_t (*encrypt)(uint16_t, uint16_t, uint8_t);
  } cases[] = {
      {Primitive::kIdea, IdeaEncrypt16},
      {Primitive::kSkipJackTable, SkipJackEncrypt16},
      {Primitive::kRc5, Rc5Encrypt16},
      {Primitive::kGost, GostEncrypt16},
      {Primitive::kSkipJack2,
       [](uint16_t b, uint16_t k, uint8_t r) { return SkipJack2Encrypt16(b, k, r); }},
  };
  for (const auto& c : cases) {
    TWorkBuf block = Counting(0x12);  // words 0x1213 ...
    const TWorkBuf key = Counting(0x56);
    const TWorkBuf block_before = block;
    EncryptBlock(c.primitive, block, key, 3);
    const uint16_t expected = c.encrypt(0x1213, 0x5657, 3);
    EXPECT_EQ(block[0], expected >> 8) << PrimitiveName(c.primitive);
    EXPECT_EQ(block[1], expected & 0xFF) << PrimitiveName(c.primitive);
    // A 16-bit primitive must leave everything past its two output bytes as it was.
    EXPECT_TRUE(std::equal(block.begin() + 2, block.end(), block_before.begin() + 2));
  }
}

TEST(EncryptBlockTest, SerpentUsesSixteenBlockAndThirtyTwoKeyBytes) {
  TWorkBuf block = Counting(0);
  TWorkBuf key = Counting(0);
  TWorkBuf expected = block;
  // The expected block is made before key[40] changes, so equal results show that the byte is
  // ignored; EncryptBlock sets SubKeys again itself.
  SerpentSetKey(key);
  SerpentEncrypt(expected, 32);
  key[40] ^= 0xFF;  // past the key's 32 bytes: no effect
  EncryptBlock(Primitive::kSerpentFull, block, key, 32);
  EXPECT_EQ(block, expected);
  // Counting(0) put 16 here, and the 16-byte block ends at index 15.
  EXPECT_EQ(block[16], 16);
}

TEST(EncryptBlockTest, NoPrimitiveLeavesTheBlockAlone) {
  TWorkBuf block = Counting(9);
  const TWorkBuf before = block;
  EncryptBlock(Primitive::kNone, block, Counting(1), 1);
  EXPECT_EQ(block, before);
}

// The reentrant entry gives EncryptBlock's bytes, also from several threads
// at once, each with keys of its own (where SubKeys would be shared).
TEST(EncryptBlockTest, TheReentrantEntryEncryptsAlikeFromSeveralThreads) {
  BuildPermTable();
  // From -1, so that kNone is covered as well: both entries must leave its block unchanged.
  for (int i = -1; i < PrimitiveCount(); ++i) {
    const Primitive primitive = PrimitiveFromIndex(i);
    SCOPED_TRACE(PrimitiveName(primitive));
    std::vector<TWorkBuf> expected;
    // EncryptBlock runs on this thread alone, before the others start, because for Serpent it
    // writes the shared SubKeys.
    for (uint8_t k = 0; k < 8; ++k) {
      TWorkBuf block = Counting(static_cast<uint8_t>(3 * k));
      EncryptBlock(primitive, block, Counting(static_cast<uint8_t>(100 + k)), 7);
      expected.push_back(block);
    }
    // Sized up front, so that each thread writes its own element and the vector does not
    // reallocate under them.
    std::vector<TWorkBuf> got(expected.size());
    std::vector<std::thread> threads;
    for (uint8_t k = 0; k < 8; ++k) {
      threads.emplace_back([&got, primitive, k] {
        // The repeats make the threads' calls more likely to overlap.
        for (int repeat = 0; repeat < 200; ++repeat) {
          TWorkBuf block = Counting(static_cast<uint8_t>(3 * k));
          EncryptBlockReentrant(primitive, block, Counting(static_cast<uint8_t>(100 + k)), 7);
          got[k] = block;
        }
      });
    }
    // Joining comes before the comparison, which would otherwise read got while threads write it;
    // destroying a thread still joinable would also end the program.
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(got, expected);
  }
}

// The items of the list in their order, with the lengths picking one sets,
// as the window and the command line have always had them.
TEST(PrimitiveListTest, NamesIndexesAndDefaultLengths) {
  const struct {
    Primitive primitive;
    const char* name;
    int block_bits;
    int key_bits;
  } items[] = {
      {Primitive::kIdea, "IDEA", 16, 16},
      {Primitive::kSkipJackTable, "SkipJack(Table)", 16, 16},
      {Primitive::kRc5, "RC5", 16, 16},
      {Primitive::kGost, "GOST", 16, 16},
      {Primitive::kSerpentFull, "Serpent(full)", 128, 256},
      {Primitive::kSkipJack2, "SkipJack2", 16, 16},
  };
  for (int index = 0; index < static_cast<int>(std::size(items)); ++index) {
    const auto& item = items[index];
    SCOPED_TRACE(item.name);
    EXPECT_EQ(PrimitiveFromIndex(index), item.primitive);
    EXPECT_EQ(PrimitiveName(item.primitive), item.name);
    EXPECT_EQ(PrimitiveFromName(item.name), item.primitive);
    const DefaultLengths lengths = DefaultLengthsFor(item.primitive);
    EXPECT_EQ(lengths.block_bits, item.block_bits);
    EXPECT_EQ(lengths.key_bits, item.key_bits);
  }
  EXPECT_EQ(PrimitiveFromName("serpent(FULL)"), Primitive::kSerpentFull);
  EXPECT_EQ(PrimitiveFromName("skipjack(table)"), Primitive::kSkipJackTable);
  // A common prefix of two item texts matches neither.
  EXPECT_EQ(PrimitiveFromName("SkipJack"), std::nullopt);
  EXPECT_EQ(PrimitiveFromName(""), std::nullopt);
  EXPECT_EQ(PrimitiveName(Primitive::kNone), "");
  EXPECT_EQ(PrimitiveFromIndex(-1), Primitive::kNone);
  // The first index past either end is refused.
  EXPECT_THROW(PrimitiveFromIndex(PrimitiveCount()), RangeError);
  EXPECT_THROW(PrimitiveFromIndex(-2), RangeError);
}

}  // namespace
}  // namespace avalanche
