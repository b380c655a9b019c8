/*
 * Runs Serpent over any range of its passes, so that one encryption can be read after each round
 * count. The entry points hand the work to the AVX2 kernels where these are built in and the
 * requested code allows them, otherwise to portable templates that go lane by lane. The templates
 * fetch round keys through a small function object, so one body serves both a schedule shared by
 * all lanes and one with a key per lane. SerpentEncryptEachRound puts a single block in lane 0 and
 * collects its state after each count.
 */
#include "core/primitives/serpent/serpent_rounds.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <vector>

#include "core/common/checked.h"
#include "core/primitives/serpent/serpent_rounds_kernels.h"
#include "core/primitives/serpent/serpent_steps.h"
#include "core/primitives/serpent/serpent_tables.h"

#if defined(__x86_64__) && defined(__GNUC__)
// Defined as 1 or 0 rather than left undefined, because UseAvx2 also reads it in an ordinary
// expression.
#define AVALANCHE_SERPENT_ROUNDS_AVX2 1
#else
#define AVALANCHE_SERPENT_ROUNDS_AVX2 0
#endif

namespace avalanche {
namespace serpent {
namespace {

bool UseAvx2(Isa isa) {
  return AVALANCHE_SERPENT_ROUNDS_AVX2 && IsaRuns(isa, Isa::kAvx2);
}

// Each table lookup substitutes two nibbles at once: row 0 turns 0x00000001 into 0x33333338. The
// bytes are widened to uint32_t before shifting, as a byte promoted to int could be shifted into
// the sign bit.
uint32_t SubstituteBytes(unsigned row, uint32_t x) {
  const auto& table = tables::SBoxBytes[row];
  return uint32_t{table[x & 0xFFU]} | uint32_t{table[(x >> 8U) & 0xFFU]} << 8U |
         uint32_t{table[(x >> 16U) & 0xFFU]} << 16U | uint32_t{table[x >> 24U]} << 24U;
}

// Word a of round key r of `lane`.
struct SharedKeyWords {
  // Only a reference, so the schedule must outlive this object; the callers below build it for a
  // single call.
  const SerpentSubKeys& keys;
  uint32_t operator()(size_t r, size_t a, size_t /*lane*/) const {
    return LoadWord(&keys[r][4 * a]);
  }
};

struct LaneKeyWords {
  const LaneSubKeys& keys;
  uint32_t operator()(size_t r, size_t a, size_t lane) const { return keys.words[r][a][lane]; }
};

template <typename KeyWords>
void AddKey(LaneBlocks& blocks, const KeyWords& key, size_t r, size_t lane) {
  for (size_t a = 0; a < 4; ++a) blocks.words[a][lane] ^= key(r, a, lane);
}

// The pass number picks both the round key and the S-box row, so it must be the absolute one: pass
// 9 uses key 9 and row 1. That is why passes 0 to 4 followed by 5 to 30 equal one run of 0 to 30.
// An empty range changes nothing.
template <typename KeyWords>
void PassesPortable(const KeyWords& key, LaneBlocks& blocks, int first_pass, int end_pass) {
  for (size_t lane = 0; lane < kLanes; ++lane) {
    auto& w = blocks.words;
    for (int i = first_pass; i < end_pass; ++i) {
      const auto pass = static_cast<unsigned>(i);
      AddKey(blocks, key, pass, lane);
      for (size_t a = 0; a < 4; ++a) w[a][lane] = SubstituteBytes(pass % 8U, w[a][lane]);
      // Runs in every pass, also in the last one of a short encryption; only the final step goes
      // without it.
      LinearTransformWords(w[0][lane], w[1][lane], w[2][lane], w[3][lane]);
    }
  }
}

// Takes the place of a pass 31: key 31 and row 7 (31 mod 8) as usual, but then key 32 instead of
// the linear transformation.
template <typename KeyWords>
void FinishPortable(const KeyWords& key, LaneBlocks& blocks) {
  for (size_t lane = 0; lane < kLanes; ++lane) {
    AddKey(blocks, key, kPasses, lane);
    for (size_t a = 0; a < 4; ++a)
      blocks.words[a][lane] = SubstituteBytes(7, blocks.words[a][lane]);
    AddKey(blocks, key, kPasses + 1, lane);
  }
}

// The start is checked first, as it is the lower bound for the end. Equal values are allowed and
// mean no passes.
void CheckPasses(int first_pass, int end_pass) {
  RangeChecked(first_pass, 0, kPasses);
  RangeChecked(end_pass, first_pass, kPasses);
}

}  // namespace

void EncryptPasses(Isa isa, const SerpentSubKeys& sub_keys, std::span<LaneBlocks> groups,
                   int first_pass, int end_pass) {
  CheckPasses(first_pass, end_pass);
#if AVALANCHE_SERPENT_ROUNDS_AVX2
  if (UseAvx2(isa)) return rounds_avx2::EncryptPasses(sub_keys, groups, first_pass, end_pass);
#endif
  for (LaneBlocks& blocks : groups)
    PassesPortable(SharedKeyWords{sub_keys}, blocks, first_pass, end_pass);
}

void EncryptPasses(Isa isa, std::span<const LaneSubKeys> sub_keys, std::span<LaneBlocks> groups,
                   int first_pass, int end_pass) {
  CheckPasses(first_pass, end_pass);
  // The loops index sub_keys by group number, so a shorter key span would be read past its end.
  if (sub_keys.size() != groups.size()) throw RangeError();
#if AVALANCHE_SERPENT_ROUNDS_AVX2
  if (UseAvx2(isa)) return rounds_avx2::EncryptPasses(sub_keys, groups, first_pass, end_pass);
#endif
  for (size_t g = 0; g < groups.size(); ++g)
    PassesPortable(LaneKeyWords{sub_keys[g]}, groups[g], first_pass, end_pass);
}

// Works in place and ends the encryption: no pass may follow, and a second call would change the
// state again.
void FinishLanes(Isa isa, const SerpentSubKeys& sub_keys, std::span<LaneBlocks> groups) {
#if AVALANCHE_SERPENT_ROUNDS_AVX2
  if (UseAvx2(isa)) return rounds_avx2::FinishLanes(sub_keys, groups);
#endif
  for (LaneBlocks& blocks : groups) FinishPortable(SharedKeyWords{sub_keys}, blocks);
}

void FinishLanes(Isa isa, std::span<const LaneSubKeys> sub_keys, std::span<LaneBlocks> groups) {
  if (sub_keys.size() != groups.size()) throw RangeError();
#if AVALANCHE_SERPENT_ROUNDS_AVX2
  if (UseAvx2(isa)) return rounds_avx2::FinishLanes(sub_keys, groups);
#endif
  for (size_t g = 0; g < groups.size(); ++g) FinishPortable(LaneKeyWords{sub_keys[g]}, groups[g]);
}

}  // namespace serpent

void SerpentEncryptEachRound(const TWorkBuf& block, const TWorkBuf& key, uint8_t first,
                             uint8_t last, std::span<TWorkBuf> outputs) {
  RangeChecked(first, uint8_t{0}, last);
  // Computed after the order check, so the count lies between 1 and 256 and cannot go negative.
  if (outputs.size() < static_cast<size_t>(last - first + 1)) throw RangeError();
  const Isa isa = BestIsa();
  SerpentKey key_bytes;
  std::copy_n(key.begin(), key_bytes.size(), key_bytes.begin());
  serpent::Prekeys prekeys;
  SerpentSubKeys sub_keys;
  serpent::KeySchedule(isa, key_bytes, serpent::kRoundKeyCount, prekeys, sub_keys);
  // Only lane 0 carries the block; the other lanes are encrypted along with it and ignored.
  std::array<serpent::LaneBlocks, 1> lanes{};
  for (size_t a = 0; a < 4; ++a) lanes[0].words[a][0] = serpent::LoadWord(&block[4 * a]);
  // Counts past kSameOutputFrom give its output.
  const int32_t counted_last = std::min(int32_t{last}, serpent::kSameOutputFrom);
  // For counts 30 to 40 this gives 30 to 32, three states; for 40 to 50 both ends become 32 and
  // one state is enough.
  const int32_t counted_first = std::min(int32_t{first}, counted_last);
  std::array<TWorkBuf, serpent::kSameOutputFrom + 1> counted{};
  serpent::ThroughEachRound(isa, sub_keys, std::span(lanes), counted_first, counted_last,
                            [&](size_t i) {
                              // Copies the whole buffer first, so the bytes past the 16 encrypted
                              // ones come from block.
                              counted[i] = block;
                              for (size_t a = 0; a < 4; ++a) {
                                const uint32_t word = lanes[0].words[a][0];
                                for (size_t b = 0; b < 4; ++b)
                                  counted[i][4 * a + b] = static_cast<uint8_t>(word >> (8 * b));
                              }
                            });
  // Outputs are written only after the last read of block. With counts 30 to 40, round 35 takes
  // counted[32 - 30], the state of round 32.
  for (int32_t rounds = first; rounds <= last; ++rounds) {
    outputs[static_cast<size_t>(rounds - first)] =
        counted[static_cast<size_t>(std::min(rounds, counted_last) - counted_first)];
  }
}

}  // namespace avalanche
