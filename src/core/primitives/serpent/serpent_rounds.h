// "Serpent(full)" one round at a time, for round sweeps: the output of every
// round count comes from one encryption that stops after each of its passes.
// An encryption of r rounds (1 to 31) is passes 0 .. r - 1; one of 32 rounds
// or more is passes 0 .. 30 and then the final step, which replaces the
// state, so every count from 32 on gives the output of 32. `isa` picks the
// code; every supported one gives what EncryptOne gives, bit for bit.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>

#include "core/common/cpu.h"
#include "core/common/work_buf.h"
#include "core/primitives/serpent/serpent_fast.h"

namespace avalanche {

namespace serpent {

// Passes before the final step of an encryption of 32 rounds or more.
inline constexpr int kPasses = 31;

// The round count from which on every count gives the same output.
inline constexpr int32_t kSameOutputFrom = 32;

// Runs passes first_pass .. end_pass - 1 on every block of groups in place,
// as EncryptLanes runs them. RangeError unless 0 <= first_pass <= end_pass
// <= kPasses.
void EncryptPasses(Isa isa, const SerpentSubKeys& sub_keys, std::span<LaneBlocks> groups,
                   int first_pass, int end_pass);

// The same, group g under the lanes of sub_keys[g] (both spans the same
// length, else RangeError).
void EncryptPasses(Isa isa, std::span<const LaneSubKeys> sub_keys, std::span<LaneBlocks> groups,
                   int first_pass, int end_pass);

// The final step on states that have run every pass: afterwards each block
// is the output of 32 rounds or more.
void FinishLanes(Isa isa, const SerpentSubKeys& sub_keys, std::span<LaneBlocks> groups);
void FinishLanes(Isa isa, std::span<const LaneSubKeys> sub_keys, std::span<LaneBlocks> groups);

// Takes groups through every round count first .. last (at most
// kSameOutputFrom) in turn, and after each calls at_count(i) with the groups
// holding the outputs of round count first + i.
template <typename Keys, typename AtCount>
void ThroughEachRound(Isa isa, const Keys& keys, std::span<LaneBlocks> groups, int32_t first,
                      int32_t last, AtCount at_count) {
  int passes_done = 0;
  for (int32_t rounds = first; rounds <= last; ++rounds) {
    const int passes = std::min(rounds, int32_t{kPasses});
    EncryptPasses(isa, keys, groups, passes_done, passes);
    passes_done = passes;
    if (rounds > kPasses) FinishLanes(isa, keys, groups);
    at_count(static_cast<size_t>(rounds - first));
  }
}

}  // namespace serpent

// outputs[i] becomes block encrypted under key for first + i rounds, for
// every count first .. last (0 <= first <= last <= 255; RangeError
// otherwise, or when outputs holds fewer), from one encryption; bytes past
// the block's 16 are block's. The same as SerpentEncryptBlock for each count.
void SerpentEncryptEachRound(const TWorkBuf& block, const TWorkBuf& key, uint8_t first,
                             uint8_t last, std::span<TWorkBuf> outputs);

}  // namespace avalanche
