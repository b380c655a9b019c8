/*
 * Schedules Serpent keys and encrypts blocks, handing the work to the AVX2 or AVX-512 kernels when
 * the given instruction set runs them and otherwise doing it in portable code. The portable
 * schedule runs the prekey recurrence first, then regroups each four prekeys by byte position and
 * turns them into a round key through table lookups. The one-bit-flip path skips the recurrence:
 * PrepareFlipBase stores the regrouped prekeys once, and FlippedKeyRoundKeys xors in constant
 * patterns before the same lookups. Portable lane encryption takes each lane out, encrypts it
 * alone and puts it back. Arguments that need a range or length check are checked before a kernel
 * is chosen.
 */
#include "core/primitives/serpent/serpent_fast.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "core/common/checked.h"
#include "core/primitives/serpent/serpent_kernels.h"
#include "core/primitives/serpent/serpent_steps.h"
#include "core/primitives/serpent/serpent_tables.h"

#if defined(__x86_64__) && defined(__GNUC__)
// Gates the AVX-512 calls as well as the AVX2 ones. Where it is 0, the kernel calls are not even
// compiled and every entry point falls through to the portable code.
#define AVALANCHE_SERPENT_AVX2 1
#else
#define AVALANCHE_SERPENT_AVX2 0
#endif

namespace avalanche::serpent {
namespace {

bool UseAvx2(Isa isa) {
  return AVALANCHE_SERPENT_AVX2 && IsaRuns(isa, Isa::kAvx2);
}

bool UseAvx512(Isa isa) {
  return AVALANCHE_SERPENT_AVX2 && IsaRuns(isa, Isa::kAvx512);
}

void StoreWord(uint32_t word, uint8_t* bytes) {
  if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap32(word);
  std::memcpy(bytes, &word, sizeof word);
}

// The S-box row of round key r: (51 - r) mod 8.
constexpr unsigned KeyRow(int r) {
  // For r in 0..32 the difference stays between 51 and 19, so the cast never sees a negative
  // value. Round key 0 takes row 51 mod 8 = 3, round key 3 takes row 0, and round key 4 wraps to
  // row 7.
  return static_cast<unsigned>(51 - r) % 8U;
}

std::array<uint32_t, 8> KeyWords(const SerpentKey& key) {
  std::array<uint32_t, 8> words{};
  for (size_t k = 0; k < words.size(); ++k) words[k] = LoadWord(&key[4 * k]);
  return words;
}

// Words 0 .. 4 * round_keys - 1 of the recurrence that follows window.
template <bool kWithConstants>
void Recurrence(const std::array<uint32_t, 8>& window, int round_keys, uint32_t* out) {
  const auto [w0, w1, w2, w3, w4, w5, w6, w7] = window;
  // The window starts as the eight key words, oldest first. Each Next4 call moves it on by four
  // words, so the calls must run in order of r; the index 4r also enters the constant of each
  // step.
  PrekeyWindow<kWithConstants> prekeys{w0, w1, w2, w3, w4, w5, w6, w7};
  for (int r = 0; r < round_keys; ++r) prekeys.Next4(static_cast<uint32_t>(4 * r), out + 4 * r);
}

uint32_t SubstituteBytes(unsigned row, uint32_t x) {
  // The four bytes are looked up independently in one row and go back to the positions they came
  // from, so no byte affects another here. Mixing between bytes is left to LinearTransformWords.
  const auto& table = tables::SBoxBytes[row];
  return uint32_t{table[x & 0xFFU]} | uint32_t{table[(x >> 8U) & 0xFFU]} << 8U |
         uint32_t{table[(x >> 16U) & 0xFFU]} << 16U | uint32_t{table[x >> 24U]} << 24U;
}

// Round key word k from lane word v (byte a of v is byte k of prekey word a).
uint32_t RoundKeyWord(unsigned row, uint32_t v) {
  // Each byte is looked up on its own, and the entry for byte a is moved left by a bits before the
  // four are joined, which keeps the four prekey words in their order.
  const auto& spread = tables::Spread[row];
  return spread[v & 0xFFU] | spread[(v >> 8U) & 0xFFU] << 1U | spread[(v >> 16U) & 0xFFU] << 2U |
         spread[v >> 24U] << 3U;
}

// Runs on four words and writes the block back only at the end. With rounds 0 the block comes out
// unchanged; with 5 it uses round keys 0 to 4, each pass ending in the linear transformation; from
// 32 upwards the result no longer depends on rounds.
void EncryptOnePortable(const SerpentSubKeys& sub_keys, SerpentBlock& block, uint8_t rounds) {
  std::array<uint32_t, 4> x{};
  for (size_t a = 0; a < 4; ++a) x[a] = LoadWord(&block[4 * a]);
  const auto add_key = [&](size_t r) {
    for (size_t a = 0; a < 4; ++a) x[a] ^= LoadWord(&sub_keys[r][4 * a]);
  };
  // At most 31 passes end in the linear transformation. Round 32 is different, so it is handled
  // after the loop.
  const unsigned passes = std::min(unsigned{rounds}, 31U);
  for (unsigned i = 0; i < passes; ++i) {
    add_key(i);
    for (auto& word : x) word = SubstituteBytes(i % 8U, word);
    auto& [x0, x1, x2, x3] = x;
    LinearTransformWords(x0, x1, x2, x3);
  }
  if (rounds >= 32) {
    add_key(31);
    // Row 7 is 31 mod 8, continuing the loop's sequence. In this last round, xoring round key 32
    // takes the place of the linear transformation.
    for (auto& word : x) word = SubstituteBytes(7, word);
    add_key(32);
  }
  for (size_t a = 0; a < 4; ++a) StoreWord(x[a], &block[4 * a]);
}

SerpentBlock LaneBlock(const LaneBlocks& blocks, size_t lane) {
  SerpentBlock block;
  for (size_t a = 0; a < 4; ++a) StoreWord(blocks.words[a][lane], &block[4 * a]);
  return block;
}

void SetLaneBlock(const SerpentBlock& block, size_t lane, LaneBlocks& blocks) {
  for (size_t a = 0; a < 4; ++a) blocks.words[a][lane] = LoadWord(&block[4 * a]);
}

// The deltas of every key bit: the recurrence's linear part run from a key
// with only that bit set. Worked out by the compiler, so that no counting
// waits for them.
constexpr KeyBitDeltas BuildKeyBitDeltas() {
  // Zeroing matters beyond the constant evaluation: the entries past bit 255 are never written
  // below, and lanes that run past the key rely on them being zero.
  KeyBitDeltas deltas{};
  for (size_t bit = 0; bit < kKeyBits; ++bit) {
    std::array<uint32_t, 8 + kPrekeyCount> words{};  // the key's eight, then the prekeys
    // Matches the little-endian reading of the key: bit 40 is bit 8 of word 1, which is mask 1 of
    // key byte 5.
    words[bit / 32] = 1U << (bit % 32);
    for (size_t i = 8; i < words.size(); ++i) {
      // The same terms and rotation as PrekeyWindow::Step, without the constants. Those are equal
      // for both keys and cancel in the xor of their prekeys.
      words[i] = RotateLeft(11, words[i - 8] ^ words[i - 5] ^ words[i - 3] ^ words[i - 1]);
    }
    for (size_t r = 0; r < kRoundKeyCount; ++r) {
      for (unsigned k = 0; k < 4; ++k) {
        // Stored in the byte grouping of FlipBase, so that a delta can be xored straight onto a
        // base word. Regrouping only moves bits, so it can be done before or after the xor.
        deltas.words[r][k][bit] = tables::GatherByte(&words[8 + 4 * r], k);
      }
    }
  }
  return deltas;
}

// Takes 33 * 4 * 264 words of 4 bytes, 139392 bytes of constant data.
constexpr KeyBitDeltas kKeyBitDeltas = BuildKeyBitDeltas();

}  // namespace

const KeyBitDeltas& GetKeyBitDeltas() {
  return kKeyBitDeltas;
}

void KeySchedule(Isa isa, const SerpentKey& key, int round_keys, Prekeys& prekeys,
                 SerpentSubKeys& sub_keys) {
  // Checked ahead of the dispatch, because the kernel is handed the count as it is and both output
  // arrays have room for 33 round keys only.
  RangeChecked(round_keys, 0, kRoundKeyCount);
#if AVALANCHE_SERPENT_AVX2
  if (UseAvx2(isa)) return avx2::KeySchedule(key, round_keys, prekeys, sub_keys);
#endif
  Recurrence<true>(KeyWords(key), round_keys, prekeys.data());
  for (int r = 0; r < round_keys; ++r) {
    const uint32_t* words = &prekeys[static_cast<size_t>(4 * r)];
    for (unsigned k = 0; k < 4; ++k) {
      // Word k of the round key draws on byte k of all four prekeys, so the four prekeys of a
      // round must exist before any word of its key can be made.
      const uint32_t word = RoundKeyWord(KeyRow(r), tables::GatherByte(words, k));
      StoreWord(word, &sub_keys[static_cast<size_t>(r)][4 * k]);
    }
  }
}

void EncryptOne(Isa isa, const SerpentSubKeys& sub_keys, SerpentBlock& block, uint8_t rounds) {
#if AVALANCHE_SERPENT_AVX2
  if (UseAvx2(isa)) return avx2::EncryptOne(sub_keys, block, rounds);
#endif
  EncryptOnePortable(sub_keys, block, rounds);
}

void EncryptLanes(Isa isa, const SerpentSubKeys& sub_keys, std::span<LaneBlocks> groups,
                  uint8_t rounds) {
#if AVALANCHE_SERPENT_AVX2
  // The widest kernel is asked for first. In the other order, an instruction set that runs both
  // would stop at AVX2 and never reach the AVX-512 code.
  if (UseAvx512(isa)) return avx512::EncryptLanes(sub_keys, groups, rounds);
  if (UseAvx2(isa)) return avx2::EncryptLanes(sub_keys, groups, rounds);
#endif
  for (LaneBlocks& blocks : groups) {
    for (size_t lane = 0; lane < kLanes; ++lane) {
      SerpentBlock block = LaneBlock(blocks, lane);
      EncryptOnePortable(sub_keys, block, rounds);
      SetLaneBlock(block, lane, blocks);
    }
  }
}

void EncryptLanes(Isa isa, std::span<const LaneSubKeys> sub_keys, std::span<LaneBlocks> groups,
                  uint8_t rounds) {
  // The loops index both spans by the same g, so a shorter key span would be read past its end.
  if (sub_keys.size() != groups.size()) throw RangeError();
#if AVALANCHE_SERPENT_AVX2
  if (UseAvx512(isa)) return avx512::EncryptLanes(sub_keys, groups, rounds);
  if (UseAvx2(isa)) return avx2::EncryptLanes(sub_keys, groups, rounds);
#endif
  // Only the round keys that will be read are copied out of the lanes: 5 rounds copy keys 0 to 4,
  // and 32 or more copy all 33. The rest of keys stays zero and is not read.
  const auto used = static_cast<size_t>(RoundKeysUsed(rounds));
  for (size_t g = 0; g < groups.size(); ++g) {
    for (size_t lane = 0; lane < kLanes; ++lane) {
      SerpentSubKeys keys{};
      for (size_t r = 0; r < used; ++r) {
        for (size_t a = 0; a < 4; ++a) StoreWord(sub_keys[g].words[r][a][lane], &keys[r][4 * a]);
      }
      SerpentBlock block = LaneBlock(groups[g], lane);
      EncryptOnePortable(keys, block, rounds);
      SetLaneBlock(block, lane, groups[g]);
    }
  }
}

void PrepareFlipBase(const Prekeys& prekeys, int round_keys, FlipBase& base) {
  // Needs the first 4 * round_keys prekeys filled in. Round keys of base from n on keep their old
  // contents, so later calls to FlippedKeyRoundKeys must not ask for more than were prepared here.
  const auto n = static_cast<size_t>(RangeChecked(round_keys, 0, kRoundKeyCount));
  for (size_t r = 0; r < n; ++r) {
    for (unsigned k = 0; k < 4; ++k) base.words[r][k] = tables::GatherByte(&prekeys[4 * r], k);
  }
}

void FlippedKeyRoundKeys(Isa isa, const FlipBase& base, int first_bit, int round_keys,
                         LaneSubKeys& sub_keys) {
  // With first_bit at most 255, the last lane reads delta entry 262, still inside the 264 entries
  // of a row.
  RangeChecked(first_bit, 0, kKeyBits - 1);
  RangeChecked(round_keys, 0, kRoundKeyCount);
  const KeyBitDeltas& deltas = GetKeyBitDeltas();
#if AVALANCHE_SERPENT_AVX2
  if (UseAvx2(isa)) return avx2::FlippedKeyRoundKeys(base, deltas, first_bit, round_keys, sub_keys);
#endif
  const auto first = static_cast<size_t>(first_bit);
  for (int r = 0; r < round_keys; ++r) {
    const auto ri = static_cast<size_t>(r);
    for (size_t k = 0; k < 4; ++k) {
      for (size_t lane = 0; lane < kLanes; ++lane) {
        // From first_bit 253, lanes 0 to 2 take the deltas of bits 253 to 255, while lanes 3 to 7
        // read zeros and keep v equal to the base word. The S-box lookup is not linear, so it has
        // to be redone for each lane after this xor.
        const uint32_t v = base.words[ri][k] ^ deltas.words[ri][k][first + lane];
        sub_keys.words[ri][k][lane] = RoundKeyWord(KeyRow(r), v);
      }
    }
  }
}

}  // namespace avalanche::serpent
