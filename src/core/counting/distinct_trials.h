// The trials a verdict judges.
//
// A trial of block column c compares the encryptions of block x and of x
// with bit c inverted, under key k; a trial of key column c compares x under
// k and under k with bit c inverted. When the sets hold the same input twice
// (the same block, or x and x with bit c inverted both among the blocks; the
// same for keys), some trials compare the same two encryptions as an earlier
// one. Such a trial tells nothing new, yet counted again it would pass for
// another independent trial, and an ideal cipher would look skewed: at 16
// bits, with tens of thousands of generated blocks, every class would.
//
// So a verdict judges distinct trials only, and the same number in every
// column of a class. Units (blocks or keys) are told apart by their first
// BlockBits (KeyBits) bits; a unit equal to an earlier one is a repeat.
//  - Block column c judges, under every key that is no repeat, the first
//    D blocks (in set order) that are neither repeats nor the later of two
//    blocks one bit c apart; D is the fewest such blocks of any block column.
//  - Key column c judges every block that is no repeat, under the first E
//    keys that are neither repeats nor the later of two keys one bit c apart;
//    E is likewise the fewest over the key columns.
// The choice rests on the inputs alone, never on an encryption: under an
// ideal cipher the judged trials of a column are independent, and their
// number is known before anything is counted.
#pragma once

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "core/counting/avalanche.h"
#include "core/counting/bic_counts.h"
#include "core/counting/input_sets.h"
#include "core/counting/pair_counting.h"
#include "core/counting/run_settings.h"

namespace avalanche {

// The repeats of one set of units and the units one bit apart from an earlier
// one, with indices from 0 in set order.
struct UnitRepeats {
  // Units equal to an earlier one, ascending.
  std::vector<int32_t> repeats;
  // For bit b (0-based, below the units' bit length): the units that are no
  // repeat and whose value with bit b inverted is that of an earlier unit,
  // ascending.
  std::vector<std::vector<int32_t>> later_neighbours;

  bool None() const;
};

// Finds the repeats among `count` units of `bytes` bytes each, held one after
// the other from `units`, told apart by their first `bits` bits (1 to 512;
// bytes = (bits + 7) / 8).
UnitRepeats FindUnitRepeats(const uint8_t* units, int32_t count, int32_t bits);

// A fingerprint of a unit's first `bits` bits (1 to 512) that is linear over
// them: that of the unit with bit b (0-based) inverted is its own xor
// BitFingerprint(b). The same in every run and build: files carry them.
uint64_t UnitFingerprint(const uint8_t* unit, int32_t bits);
uint64_t BitFingerprint(int32_t bit);

// Whether a unit of `a` is equal to one of `b` or one bit of the first
// `bits` apart from it, as their fingerprints tell (a coincidence of
// fingerprints counts as a meeting).
bool UnitsMeet(const std::vector<uint64_t>& a, const std::vector<uint64_t>& b, int32_t bits);

// The choice of the trials to judge for a run's sets.
class DistinctTrials {
 public:
  // The choice for the whole run of params on sets (every pair, whatever
  // part params' pair range counts: the shards of a run choose alike).
  // RangeError when the sets hold fewer units than params counts.
  static DistinctTrials Choose(const RunSettings& params, const InputSets& sets);

  // Every trial of the run is judged: no input repeats.
  bool JudgesEveryTrial() const { return every_trial_; }

  // The trials judged in each column of the class: D * (keys that are no
  // repeat) for the block columns, (blocks that are no repeat) * E for the
  // key columns.
  int64_t BlockTrials() const { return block_trials_; }
  int64_t KeyTrials() const { return key_trials_; }

  // The keys that are no repeat.
  int64_t DistinctKeys() const { return key_count_ - static_cast<int64_t>(keys_.repeats.size()); }

  // The distinct trials of the run in all columns of the class together.
  int64_t DistinctBlockTrials() const { return distinct_block_trials_; }
  int64_t DistinctKeyTrials() const { return distinct_key_trials_; }

  // Whether the trial of column c (1-based, as FlipCounts numbers columns)
  // with block `block` and key `key` (0-based) is judged.
  bool Judged(int32_t column, int32_t block, int32_t key) const;

  // The judged trials of column c among the pairs first .. end - 1.
  int64_t JudgedIn(int32_t column, int64_t first, int64_t end) const;

  // Calls visit(block, key) for every trial of column c among the pairs
  // first .. end - 1 that is judged (judged true) or left out (false), in
  // no particular order; the work is in proportion to those trials.
  template <class Visit>
  void ForEachTrial(int32_t column, bool judged, int64_t first, int64_t end, Visit&& visit) const;

  const UnitRepeats& BlockRepeats() const { return blocks_; }
  const UnitRepeats& KeyRepeats() const { return keys_; }

 private:
  int32_t block_bits_ = 0;
  int32_t block_count_ = 0;
  int32_t key_count_ = 0;
  UnitRepeats blocks_;
  UnitRepeats keys_;
  // Per column (0-based): the judged blocks (keys) are those below this end
  // that are not left out otherwise.
  std::vector<int32_t> block_end_;
  std::vector<int32_t> key_end_;
  bool every_trial_ = true;
  int64_t block_trials_ = 0;
  int64_t key_trials_ = 0;
  int64_t distinct_block_trials_ = 0;
  int64_t distinct_key_trials_ = 0;

  // The units of one set that a column judges: no repeat, below `end`, and
  // not in `later`.
  struct Side {
    const std::vector<int32_t>* repeats;
    const std::vector<int32_t>* later;
    int32_t end;
    int32_t count;

    bool Judged(int32_t unit) const;
    // Of the units lo .. hi - 1, those left out.
    int64_t LeftOutIn(int32_t lo, int32_t hi) const;
    template <class Visit>
    void ForEach(bool judged, int32_t lo, int32_t hi, Visit&& visit) const;
  };
  Side BlockSide(int32_t column) const;
  Side KeySide(int32_t column) const;
};

template <class Visit>
void DistinctTrials::Side::ForEach(bool judged, int32_t lo, int32_t hi, Visit&& visit) const {
  // The units left out below `end` are the repeats and `later`, two sorted
  // lists apart from each other; from `end` on every unit is.
  const int32_t below = std::min(hi, end);
  auto r = std::lower_bound(repeats->begin(), repeats->end(), lo);
  auto l = std::lower_bound(later->begin(), later->end(), lo);
  const auto next_left_out = [&] {
    const int32_t from_r = r != repeats->end() ? *r : below;
    const int32_t from_l = l != later->end() ? *l : below;
    return std::min({from_r, from_l, below});
  };
  for (int32_t unit = lo; unit < below;) {
    const int32_t left_out = next_left_out();
    if (judged) {
      for (; unit < left_out; ++unit) visit(unit);
    } else {
      unit = left_out;
    }
    if (unit < below) {
      if (!judged) visit(unit);
      if (r != repeats->end() && *r == unit) ++r;
      if (l != later->end() && *l == unit) ++l;
      ++unit;
    }
  }
  if (!judged) {
    for (int32_t unit = std::max(lo, end); unit < hi; ++unit) visit(unit);
  }
}

template <class Visit>
void DistinctTrials::ForEachTrial(int32_t column, bool judged, int64_t first, int64_t end,
                                  Visit&& visit) const {
  if (first >= end) return;
  const Side blocks = BlockSide(column);
  const Side keys = KeySide(column);
  const int64_t key_count = key_count_;
  const auto first_block = static_cast<int32_t>(first / key_count);
  const auto end_block = static_cast<int32_t>((end - 1) / key_count + 1);
  // The keys of block n within the pairs.
  const auto key_range = [&](int32_t n) {
    const int64_t start = int64_t{n} * key_count;
    return std::pair{static_cast<int32_t>(std::max<int64_t>(0, first - start)),
                     static_cast<int32_t>(std::min<int64_t>(key_count, end - start))};
  };
  if (judged) {
    blocks.ForEach(true, first_block, end_block, [&](int32_t n) {
      const auto [lo, hi] = key_range(n);
      keys.ForEach(true, lo, hi, [&](int32_t m) { visit(n, m); });
    });
    return;
  }
  // Left out: a left-out block under every key, a judged one under the
  // left-out keys.
  blocks.ForEach(false, first_block, end_block, [&](int32_t n) {
    const auto [lo, hi] = key_range(n);
    for (int32_t m = lo; m < hi; ++m) visit(n, m);
  });
  if (keys.LeftOutIn(0, key_count_) == 0) return;
  blocks.ForEach(true, first_block, end_block, [&](int32_t n) {
    const auto [lo, hi] = key_range(n);
    keys.ForEach(false, lo, hi, [&](int32_t m) { visit(n, m); });
  });
}

// from less what, cell by cell, into `into` (the counts of all trials less
// those of some of them: the judged or the left-out ones). bic's sizes must
// agree (RangeError otherwise).
void SubtractCounts(const AvalancheCounts& from, const AvalancheCounts& what,
                    AvalancheCounts& into);
void SubtractPairCounts(const BicCounts& from, const BicCounts& what, BicCounts& into);

// The counts of the judged trials among the pairs of params' range: counts
// and bic (null without) are those of every trial of that range, as
// CollectAvalanche left them, and `encrypt` the run's encryption, called
// from several threads at once. Only the trials that are left out (or, where
// fewer, those that are judged) are encrypted again, one by one, on every
// core (fewer workers where their pair counts would pass kWorkersMemory). Into judged, and
// judged_bic when bic is set (sized here); their failures are CollectAvalancheOneByOne's.
void CountJudgedTrials(const RunSettings& params, const InputSets& sets,
                       const DistinctTrials& choice, const BlockEncryptor& encrypt,
                       const AvalancheCounts& counts, const BicCounts* bic, AvalancheCounts& judged,
                       BicCounts* judged_bic);

}  // namespace avalanche
