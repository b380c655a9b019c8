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
};

// Whether the pair counters handle params: bit lengths from 1 to 512 with
// the byte lengths that belong to them, and a round count from 0 to 255.
bool PairCountingSupports(const RunSettings& params);

// The fastest counter for primitive (any item of the list, or kNone) under
// params, which PairCountingSupports must accept: the one its entry in the
// table of built-in primitives makes (primitive_table.h). RangeError for a
// primitive outside the list.
std::unique_ptr<PairCounter> MakePairCounter(const RunSettings& params, Primitive primitive,
                                             Isa isa);

// A counter that encrypts through encrypt, one trial at a time.
std::unique_ptr<PairCounter> MakePairCounter(const RunSettings& params, BlockEncryptor encrypt);

}  // namespace avalanche
