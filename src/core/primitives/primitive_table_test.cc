#include "core/primitives/primitive_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>

#include "core/common/errors.h"
#include "core/counting/avalanche.h"
#include "core/judging/sweep.h"
#include "core/primitives/skipjack2/skipjack2.h"
#include "core/testing/hex.h"
#include "core/testing/random_sets.h"

namespace avalanche {
namespace {

using testing::FromHex;
using testing::ToHex;

constexpr uint8_t kBlockFill = 0xDD;
constexpr uint8_t kKeyFill = 0xEE;

// hex in the first bytes, fill behind them.
TWorkBuf Buffer(std::string_view hex, uint8_t fill) {
  TWorkBuf buffer;
  buffer.fill(fill);
  const std::vector<uint8_t> bytes = FromHex(hex);
  std::copy(bytes.begin(), bytes.end(), buffer.begin());
  return buffer;
}

// The known answer through one encryption entry: the encrypted block in
// front, the bytes behind the block untouched.
template <typename Encrypt>
void ExpectKnownAnswer(const KnownAnswer& answer, Encrypt encrypt, const char* entry) {
  SCOPED_TRACE(entry);
  TWorkBuf block = Buffer(answer.block, kBlockFill);
  encrypt(block, Buffer(answer.key, kKeyFill), answer.rounds);
  const size_t block_bytes = answer.block.size() / 2;
  EXPECT_EQ(ToHex(block.data(), block_bytes), answer.encrypted);
  EXPECT_TRUE(std::all_of(block.begin() + static_cast<std::ptrdiff_t>(block_bytes), block.end(),
                          [](uint8_t byte) { return byte == kBlockFill; }));
}

// The fast counting of sets (the entry's pair counter, on each instruction
// set) against the plain one (EncryptBlock trial by trial), with the pair
// counts of the bit independence criterion.
void ExpectFastCountsThePlainCounts(const RunSettings& params, const InputSets& sets,
                                    Primitive primitive) {
  auto plain = std::make_unique<AvalancheCounts>();
  BicCounts plain_bic;
  CollectAvalancheOneByOne(params, sets, primitive, *plain, &plain_bic);
  auto fast = std::make_unique<AvalancheCounts>();
  for (const bool simd : {true, false}) {
    BicCounts fast_bic;
    CollectOptions options;
    options.threads = 1;
    options.use_simd = simd;
    options.bic = &fast_bic;
    CollectAvalanche(params, sets, primitive, *fast, options);
    EXPECT_TRUE(*fast == *plain) << "simd " << simd;
    EXPECT_TRUE(fast_bic == plain_bic) << "simd " << simd;
  }
}

// Each entry encrypts its known answer through the table, EncryptBlock and
// EncryptBlockReentrant, and its pair counter counts what encrypting trial
// by trial counts: on the known answer at the default lengths, and on drawn
// pairs with block and key bits past those the primitive reads.
TEST(PrimitiveTableTest, EveryEntryGivesItsKnownAnswerOnThePlainAndTheFastPaths) {
  BuildPermTable();
  for (int index = 0; index < PrimitiveCount(); ++index) {
    const Primitive primitive = PrimitiveFromIndex(index);
    const BuiltInPrimitive& entry = BuiltInPrimitiveOf(primitive);
    SCOPED_TRACE(entry.name);
    const KnownAnswer& answer = entry.known_answer;
    ASSERT_EQ(answer.block.size() * 4, static_cast<size_t>(entry.default_block_bits));
    ASSERT_EQ(answer.key.size() * 4, static_cast<size_t>(entry.default_key_bits));
    ASSERT_EQ(answer.encrypted.size(), answer.block.size());

    ExpectKnownAnswer(answer, entry.encrypt, "the table's entry");
    ExpectKnownAnswer(
        answer,
        [primitive](TWorkBuf& block, const TWorkBuf& key, uint8_t rounds) {
          EncryptBlock(primitive, block, key, rounds);
        },
        "EncryptBlock");
    ExpectKnownAnswer(
        answer,
        [primitive](TWorkBuf& block, const TWorkBuf& key, uint8_t rounds) {
          EncryptBlockReentrant(primitive, block, key, rounds);
        },
        "EncryptBlockReentrant");

    const RunSettings known =
        RunSettingsFor(entry.default_block_bits, entry.default_key_bits, 1, 1, answer.rounds);
    ExpectFastCountsThePlainCounts(known, InputSets{FromHex(answer.block), FromHex(answer.key)},
                                   primitive);
    const RunSettings wider = RunSettingsFor(entry.default_block_bits + 20,
                                             entry.default_key_bits + 12, 3, 2, answer.rounds);
    ExpectFastCountsThePlainCounts(
        wider, testing::RandomSets(wider, static_cast<uint32_t>(100 + index)), primitive);
  }
}

// An entry's name can be typed and listed: it names that entry alone in any
// case, is no index, and holds only what the help's list and the completion
// made from it keep apart (letters, digits, '_', parentheses). Its lengths
// and rounds are ones the options take.
// What the one-pass sweeps of a 16-bit entry rely on: one more round of an
// r-round output under the same key is the (r + 1)-round output.
TEST(PrimitiveTableTest, RoundsThatIterateGiveTheNextRoundCountFromOneMoreRound) {
  BuildPermTable();
  std::mt19937 random(1226);
  for (const BuiltInPrimitive& entry : BuiltInPrimitives()) {
    if (!entry.word16.rounds_iterate) continue;
    SCOPED_TRACE(std::string(entry.name));
    for (int i = 0; i < 2000; ++i) {
      const auto block = static_cast<uint16_t>(random());
      const auto key = static_cast<uint16_t>(random());
      const auto rounds = static_cast<uint8_t>(random() % 255);
      const uint16_t before = entry.word16.encrypt(block, key, rounds);
      ASSERT_EQ(entry.word16.encrypt(before, key, 1),
                entry.word16.encrypt(block, key, static_cast<uint8_t>(rounds + 1)))
          << "block " << block << ", key " << key << ", rounds " << int{rounds};
    }
  }
}

TEST(PrimitiveTableTest, EntriesDescribeRunsTheOptionsTake) {
  for (int index = 0; index < PrimitiveCount(); ++index) {
    const BuiltInPrimitive& entry = BuiltInPrimitiveOf(PrimitiveFromIndex(index));
    const std::string name(entry.name);
    SCOPED_TRACE(name);
    EXPECT_EQ(PrimitiveFromName(name), PrimitiveFromIndex(index));
    ASSERT_FALSE(name.empty());
    EXPECT_NE(name.find_first_not_of("0123456789"), std::string::npos);
    EXPECT_TRUE(std::all_of(name.begin(), name.end(), [](char c) {
      return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
             c == '_' || c == '(' || c == ')';
    }));
    for (const int32_t bits : {entry.default_block_bits, entry.default_key_bits}) {
      EXPECT_GE(bits, 8);
      EXPECT_LE(bits, 512);
      EXPECT_EQ(bits % 8, 0) << "a known answer is whole bytes";
    }
    EXPECT_GE(entry.default_rounds, kMinRounds);
    EXPECT_LE(entry.default_rounds, entry.max_rounds);
    EXPECT_LE(entry.max_rounds, kMaxRounds);
    EXPECT_NE(entry.encrypt, nullptr);
    if (entry.fast_forms == FastForms::kWord16) {
      EXPECT_EQ(entry.default_block_bits, 16);
      EXPECT_NE(entry.word16.encrypt, nullptr);
      EXPECT_NE(entry.word16.lanes, nullptr);
    }
  }
  EXPECT_THROW(BuiltInPrimitiveOf(Primitive::kNone), RangeError);
  EXPECT_THROW(BuiltInPrimitiveOf(static_cast<Primitive>(PrimitiveCount())), RangeError);
}

}  // namespace
}  // namespace avalanche
