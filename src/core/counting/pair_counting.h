// The counting of single (block, key) pairs, one counter per primitive shape
// (each primitive's own, see primitive_table.h, or one for any encryption):
// each encrypts a pair's reference and its trials (the block's bits first,
// then the key's) and counts every trial against the reference into a
// worker's ColumnCounters. What it counts is what CollectAvalancheOneByOne
// counts for the same pair; only the way there differs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>

#include "core/common/cpu.h"
#include "core/common/work_buf.h"
#include "core/counting/column_counters.h"
#include "core/counting/run_settings.h"
#include "core/primitives/encrypt_block.h"

namespace avalanche {

// Encrypts block in place under key for `rounds` rounds. Called from several
// threads at once, so it must be safe for that, and it must depend on its
// arguments alone: the counting encrypts a pair's reference once and reuses
// it for the key trials.
using BlockEncryptor = std::function<void(TWorkBuf& block, const TWorkBuf& key, uint8_t rounds)>;

// A counter writes into itself at every pair, and the workers' counters are
// made one after the other: each starts and ends on a cache line of its own,
// so that no two workers write into the same line.
class alignas(64) PairCounter {
 public:
  virtual ~PairCounter() = default;

  // Counts the pair of the BlockBytes bytes at block and the KeyBytes bytes
  // at key into counters, and closes the pair there.
  virtual void CountPair(const uint8_t* block, const uint8_t* key, ColumnCounters& counters) = 0;

  // The bytes the counter holds outside its own object (a library's key
  // states); what every worker holds counts against the workers' memory.
  virtual size_t HeldBytes() const { return 0; }

  // Whether the pairs of a chunk may come key by key (every pair of one key
  // in a row, starting with the key of the chunk's first pair) instead of in
  // the pair order, so that the counter can reuse what it made for a key.
  // Only for a counter whose counts and failures are the same in any order:
  // counts are sums, but a worker stops at its first failure, and the run
  // reports the failure of the earliest pair.
  virtual bool TakesPairsByKey() const { return false; }
};

// A counter of every round count of a range at once: one pass of a pair's
// encryptions through the longest count, counted after each count of the
// range. Aligned like PairCounter, for the same reason.
class alignas(64) RoundsPairCounter {
 public:
  virtual ~RoundsPairCounter() = default;

  // Counts the pair of the BlockBytes bytes at block and the KeyBytes bytes
  // at key into counters[i] as PairCounter::CountPair counts it at round
  // count first + i, for every counter (one per count of the range), and
  // closes the pair in each.
  virtual void CountPair(const uint8_t* block, const uint8_t* key,
                         std::span<ColumnCounters* const> counters) = 0;

  // As PairCounter::HeldBytes and PairCounter::TakesPairsByKey.
  virtual size_t HeldBytes() const { return 0; }
  virtual bool TakesPairsByKey() const { return false; }
};

// Whether the pair counters handle params: bit lengths from 1 to 512 with
// the byte lengths that belong to them, and a round count from 0 to 255.
bool PairCountingSupports(const RunSettings& params);

// The fastest counter for primitive (any item of the list, or kNone) under
// params, which PairCountingSupports must accept, running the code written
// for isa: the one for the fast forms its entry in the table of built-in
// primitives offers (primitive_table.h), else the one for any encryption. It
// counts what counting the trials of the entry's encrypt one by one counts.
// RangeError for a primitive outside the list.
std::unique_ptr<PairCounter> MakePairCounter(const RunSettings& params, Primitive primitive,
                                             Isa isa);

// Whether primitive (an item of the list) has a counter of every round count
// of a range in one pass: its entry gives each round count's output on the
// way to a later one's.
bool CountsRoundsInOnePass(Primitive primitive);

// That counter, for every round count first .. last (1 <= first <= last <=
// the entry's same_output_from) of primitive's pairs under params, counting
// at each count what MakePairCounter's counter counts there. RangeError for a
// primitive without one.
std::unique_ptr<RoundsPairCounter> MakeRoundsCounter(const RunSettings& params, Primitive primitive,
                                                     Isa isa, int32_t first, int32_t last);

// A counter that encrypts through encrypt, one trial at a time.
std::unique_ptr<PairCounter> MakePairCounter(const RunSettings& params, BlockEncryptor encrypt);

}  // namespace avalanche
