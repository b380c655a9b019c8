// The known answers of tests/vectors/serpent.vec through every form of
// "Serpent(full)": the plain one, the public entries, the encryption entries
// of the program, and each instruction set's schedule, single encryption, lane
// encryptions and flipped-key schedule.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/primitives/encrypt_block.h"
#include "core/primitives/serpent/serpent.h"
#include "core/primitives/serpent/serpent_fast.h"
#include "core/testing/hex.h"
#include "core/testing/serpent_plain.h"
#include "core/testing/vector_file.h"

namespace avalanche::serpent {
namespace {

using testing::FromHex;
using testing::ToHex;

// One entry of the vector file. The line number is kept for failure messages, and the expected
// output is held as hex text because the results are compared in that form.
struct KnownAnswer {
  int line;
  SerpentKey key;
  SerpentBlock in;
  uint8_t rounds;
  std::string out;
};

// Accepts only input that decodes to exactly the size of Bytes. A short or long field throws,
// where a partial copy would leave zeros in the key or block and test something else.
template <typename Bytes>
Bytes BytesFromHex(const std::string& hex) {
  const std::vector<uint8_t> bytes = FromHex(hex);
  Bytes result{};
  if (bytes.size() != result.size()) throw std::runtime_error("wrong length: " + hex);
  std::copy(bytes.begin(), bytes.end(), result.begin());
  return result;
}

std::vector<KnownAnswer> ReadKnownAnswers() {
  std::vector<KnownAnswer> answers;
  for (const auto& vector : testing::ReadVectorFile(AVALANCHE_SERPENT_VECTORS)) {
    const int rounds = std::stoi(vector.At("rounds"));
    // Checked before the narrowing cast below, which would turn 256 into 0 and test the wrong
    // round count.
    if (rounds < 0 || rounds > 255) throw std::runtime_error("rounds outside 0..255");
    // The expected output is decoded and encoded again, which checks its length and gives it the
    // same spelling as the ToHex result it is compared with.
    answers.push_back({vector.line, BytesFromHex<SerpentKey>(vector.At("key")),
                       BytesFromHex<SerpentBlock>(vector.At("in")), static_cast<uint8_t>(rounds),
                       ToHex(BytesFromHex<SerpentBlock>(vector.At("out")))});
  }
  return answers;
}

// Encrypts in under key for rounds rounds, one way.
using Encryption =
    std::function<SerpentBlock(const SerpentKey& key, const SerpentBlock& in, uint8_t rounds)>;

// One way to get from key and input to output. Each form does its own key schedule inside encrypt,
// so the test can treat them all alike.
struct Form {
  std::string name;
  Isa isa;  // the instruction set it needs
  Encryption encrypt;
};

// GoogleTest finds this overload through the namespace of Form and prints the name in place of the
// object's raw bytes.
void PrintTo(const Form& form, std::ostream* out) {
  *out << form.name;
}

// Builds the words with shifts, byte 0 lowest, which is the little-endian order LaneSubKeys
// expects on any host.
LaneSubKeys SameKeyInEveryLane(const SerpentSubKeys& keys) {
  LaneSubKeys lanes;
  for (size_t r = 0; r < keys.size(); ++r) {
    for (size_t a = 0; a < 4; ++a) {
      uint32_t word = 0;
      for (size_t i = 0; i < 4; ++i) word |= uint32_t{keys[r][4 * a + i]} << (8 * i);
      lanes.words[r][a].fill(word);
    }
  }
  return lanes;
}

// With equal blocks in all eight lanes, every lane must also end up equal, which TheLanesBlock
// checks afterwards.
LaneBlocks SameBlockInEveryLane(const SerpentBlock& block) {
  LaneBlocks blocks;
  for (size_t a = 0; a < 4; ++a) {
    uint32_t word = 0;
    for (size_t i = 0; i < 4; ++i) word |= uint32_t{block[4 * a + i]} << (8 * i);
    blocks.words[a].fill(word);
  }
  return blocks;
}

// Three groups: a pair of groups and a single one run through different code.
constexpr size_t kGroups = 3;

// The block of every lane of every group, which must be the same.
SerpentBlock TheLanesBlock(const std::vector<LaneBlocks>& groups) {
  for (const LaneBlocks& blocks : groups) {
    for (size_t a = 0; a < 4; ++a) {
      // Every lane of every group is compared with lane 0 of the first group. A difference marks
      // the test as failed but does not stop it, and the block returned is still the one from that
      // first lane.
      EXPECT_TRUE(std::all_of(blocks.words[a].begin(), blocks.words[a].end(),
                              [&](uint32_t word) { return word == groups[0].words[a][0]; }))
          << "the lanes differ in word " << a;
    }
  }
  SerpentBlock block;
  for (size_t a = 0; a < 4; ++a) {
    for (size_t i = 0; i < 4; ++i) {
      block[4 * a + i] = static_cast<uint8_t>(groups[0].words[a][0] >> (8 * i));
    }
  }
  return block;
}

SerpentSubKeys Schedule(Isa isa, const SerpentKey& key) {
  Prekeys prekeys;
  SerpentSubKeys sub_keys;
  // Makes all 33 round keys whatever the round count of the answer, so the same schedule serves
  // every value of rounds. The prekeys are dropped.
  KeySchedule(isa, key, kRoundKeyCount, prekeys, sub_keys);
  return sub_keys;
}

// The fast forms on one instruction set.
std::vector<Form> FastForms(Isa isa, const std::string& isa_name) {
  // The lambdas capture isa by value, because the forms are stored and called long after this
  // function has returned.
  return {
      {isa_name + "EncryptOne", isa,
       [isa](const SerpentKey& key, const SerpentBlock& in, uint8_t rounds) {
         SerpentBlock block = in;
         // The schedule and the encryption use the same instruction set, so each form tests that
         // set's own pair.
         EncryptOne(isa, Schedule(isa, key), block, rounds);
         return block;
       }},
      {isa_name + "LanesUnderASharedKey", isa,
       [isa](const SerpentKey& key, const SerpentBlock& in, uint8_t rounds) {
         std::vector<LaneBlocks> groups(kGroups, SameBlockInEveryLane(in));
         EncryptLanes(isa, Schedule(isa, key), groups, rounds);
         return TheLanesBlock(groups);
       }},
      {isa_name + "LanesUnderOwnKeys", isa,
       [isa](const SerpentKey& key, const SerpentBlock& in, uint8_t rounds) {
         // Gives every lane the same round keys but passes them through the overload that takes
         // keys per lane, so its result must agree with the shared-key form.
         const std::vector<LaneSubKeys> keys(kGroups, SameKeyInEveryLane(Schedule(isa, key)));
         std::vector<LaneBlocks> groups(kGroups, SameBlockInEveryLane(in));
         EncryptLanes(isa, keys, groups, rounds);
         return TheLanesBlock(groups);
       }},
      // The round keys of the vector's key as those of a key one bit away
      // with that bit flipped back, in each lane for a bit of its own.
      {isa_name + "FlippedKeySchedule", isa,
       [isa](const SerpentKey& key, const SerpentBlock& in, uint8_t rounds) {
         // A single key set is filled lane by lane first; the copies for the other groups are made
         // once it is complete.
         std::vector<LaneSubKeys> keys(1);
         for (int lane = 0; lane < kLanes; ++lane) {
           // Spreads the bits over the key: lane 0 uses bit 3, lane 1 bit 32 and lane 7 bit 206,
           // so different key bytes and words are covered.
           const int bit = 29 * lane + 3;
           SerpentKey other = key;
           // Inverts the bit before scheduling, so that the flip done by FlippedKeyRoundKeys leads
           // back to the vector's key.
           other[static_cast<size_t>(bit / 8)] ^= static_cast<uint8_t>(1U << (bit % 8));
           Prekeys prekeys;
           SerpentSubKeys unused;
           KeySchedule(isa, other, kRoundKeyCount, prekeys, unused);
           FlipBase base;
           PrepareFlipBase(prekeys, kRoundKeyCount, base);
           LaneSubKeys flipped;
           // Starting at bit - lane puts the wanted bit in the wanted lane: for lane 1 the call
           // starts at 31 and lane 1 flips bit 32. The start is 28 * lane + 3, from 3 to 199, and
           // so stays in range.
           FlippedKeyRoundKeys(isa, base, bit - lane, kRoundKeyCount, flipped);
           for (size_t r = 0; r < kRoundKeyCount; ++r) {
             for (size_t a = 0; a < 4; ++a) {
               const auto l = static_cast<size_t>(lane);
               // Only this lane is the vector's key again. The other seven lanes have a different
               // bit flipped on top of the first and belong to other keys, so they are left out.
               keys[0].words[r][a][l] = flipped.words[r][a][l];
             }
           }
         }
         keys.resize(kGroups, keys[0]);
         std::vector<LaneBlocks> groups(kGroups, SameBlockInEveryLane(in));
         EncryptLanes(isa, keys, groups, rounds);
         return TheLanesBlock(groups);
       }},
  };
}

// Puts size bytes at the front and fills the remainder with rest; size must not exceed the length
// of the buffer.
TWorkBuf WorkBuf(const uint8_t* bytes, size_t size, uint8_t rest) {
  TWorkBuf buffer;
  buffer.fill(rest);
  std::copy_n(bytes, size, buffer.begin());
  return buffer;
}

// Through 65-byte work buffers: the bytes past those the primitive uses
// must neither matter nor change.
SerpentBlock ThroughWorkBuffers(
    const std::function<void(TWorkBuf& block, const TWorkBuf& key, uint8_t rounds)>& encrypt,
    const SerpentKey& key, const SerpentBlock& in, uint8_t rounds) {
  // The tails of the two buffers get different filler values, and neither is zero. Tail bytes that
  // found their way into the result would make it differ from the known answer.
  const TWorkBuf key_buffer = WorkBuf(key.data(), key.size(), 0xEE);
  TWorkBuf block = WorkBuf(in.data(), in.size(), 0xDD);
  const TWorkBuf key_before = key_buffer;
  encrypt(block, key_buffer, rounds);
  // The block takes the first 16 bytes, and the filler behind them must survive the call.
  EXPECT_TRUE(std::all_of(block.begin() + 16, block.end(), [](uint8_t b) { return b == 0xDD; }));
  // The key buffer is compared whole, tail included, since encrypt may only read it.
  EXPECT_EQ(key_buffer, key_before);
  SerpentBlock out;
  std::copy_n(block.begin(), out.size(), out.begin());
  return out;
}

std::vector<Form> EveryForm() {
  std::vector<Form> forms = {
      {"Plain", Isa::kPortable,
       [](const SerpentKey& key, const SerpentBlock& in, uint8_t rounds) {
         SerpentBlock block = in;
         PlainEncrypt(PlainKeySchedule(key), block, rounds);
         return block;
       }},
      {"PublicSchedule", Isa::kPortable,
       [](const SerpentKey& key, const SerpentBlock& in, uint8_t rounds) {
         SerpentBlock block = in;
         SerpentEncrypt(SerpentKeySchedule(key), block, rounds);
         return block;
       }},
      {"PublicWorkBuffers", Isa::kPortable,
       [](const SerpentKey& key, const SerpentBlock& in, uint8_t rounds) {
         return ThroughWorkBuffers(
             [](TWorkBuf& block, const TWorkBuf& key_buffer, uint8_t r) {
               // The encryption on the next line takes no key argument and depends on the key set
               // here, so the two calls must stay in this order.
               SerpentSetKey(key_buffer);
               SerpentEncrypt(block, r);
             },
             key, in, rounds);
       }},
      {"EncryptBlock", Isa::kPortable,
       [](const SerpentKey& key, const SerpentBlock& in, uint8_t rounds) {
         return ThroughWorkBuffers(
             [](TWorkBuf& block, const TWorkBuf& key_buffer, uint8_t r) {
               EncryptBlock(Primitive::kSerpentFull, block, key_buffer, r);
             },
             key, in, rounds);
       }},
      {"EncryptBlockReentrant", Isa::kPortable,
       [](const SerpentKey& key, const SerpentBlock& in, uint8_t rounds) {
         return ThroughWorkBuffers(
             [](TWorkBuf& block, const TWorkBuf& key_buffer, uint8_t r) {
               EncryptBlockReentrant(Primitive::kSerpentFull, block, key_buffer, r);
             },
             key, in, rounds);
       }},
  };
  // The portable forms need no processor support and run everywhere. The Avx2 ones are listed on
  // every machine too, and the test itself skips them where they cannot run.
  for (auto& form : FastForms(Isa::kPortable, "Portable")) forms.push_back(std::move(form));
  for (auto& form : FastForms(Isa::kAvx2, "Avx2")) forms.push_back(std::move(form));
  return forms;
}

class SerpentKnownAnswerTest : public ::testing::TestWithParam<Form> {};

TEST_P(SerpentKnownAnswerTest, GivesEveryAnswerOfTheVectorFile) {
  // Has to come before the first call of encrypt, which could otherwise execute instructions the
  // processor lacks.
  if (!IsaSupported(GetParam().isa)) GTEST_SKIP() << "not supported by this processor";
  const std::vector<KnownAnswer> answers = ReadKnownAnswers();
  // Without this an empty vector file would pass, since the loop below would check nothing.
  ASSERT_FALSE(answers.empty()) << AVALANCHE_SERPENT_VECTORS;
  for (const KnownAnswer& answer : answers) {
    // Adds the file and line of the current vector to any failure inside the loop, including those
    // raised in helpers such as TheLanesBlock.
    SCOPED_TRACE(std::string(AVALANCHE_SERPENT_VECTORS) + ":" + std::to_string(answer.line));
    // EXPECT_EQ lets the loop go on after a mismatch, so one run reports every answer a form gets
    // wrong.
    EXPECT_EQ(ToHex(GetParam().encrypt(answer.key, answer.in, answer.rounds)), answer.out);
  }
}

// EveryForm() only builds the list here and encrypts nothing, so registering the tests is possible
// on any processor. The form names become part of the test names and must be unique.
INSTANTIATE_TEST_SUITE_P(EveryForm, SerpentKnownAnswerTest, ::testing::ValuesIn(EveryForm()),
                         [](const ::testing::TestParamInfo<Form>& param_info) {
                           return param_info.param.name;
                         });

}  // namespace
}  // namespace avalanche::serpent
