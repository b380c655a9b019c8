/*
 * Finds in a set of blocks and a set of keys the units that repeat an earlier one and, for each
 * bit, those that differ from an earlier one in that bit alone, since trials on them would encrypt
 * the same two inputs again. DistinctTrials::Choose turns these lists into one limit per column,
 * so that the columns of a side judge equally many trials. Judged and JudgedIn answer from the
 * lists by binary search, which is why both finders must leave them sorted, without duplicates and
 * with no unit in both. CountJudgedTrials then encrypts either the judged trials or the left-out
 * ones, whichever are fewer, and in the second case subtracts them from the full counts.
 */
#include "core/counting/distinct_trials.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>
#include <unordered_map>

#include "core/common/errors.h"
#include "core/common/worker_pool.h"
#include "core/counting/bits.h"

namespace avalanche {
namespace {

// Bounds a unit to 512 bits. The fingerprint tables are sized by it, and CountTrials relies on it
// too: block and key columns together stay within the 1024 values its packed index has room for.
constexpr int32_t kMaxUnitBytes = 64;

// The bits that count of the last byte of a unit of `bits` bits.
uint8_t LastByteMask(int32_t bits) {
  // For 12 bits, 12 % 8 = 4 gives 0x0F; a multiple of 8 needs its own case, as the shift would
  // give an empty mask.
  return bits % 8 == 0 ? uint8_t{0xFF} : static_cast<uint8_t>((1U << (bits % 8)) - 1U);
}

// Units of a set as their first `bits` bits.
class Units {
 public:
  // Keeps the pointer, not a copy, so the data must outlive this object. Units lie packed at whole
  // bytes: 20 bits take 3 bytes each, the last one masked with 0x0F.
  Units(const uint8_t* data, int32_t count, int32_t bits)
      : data_(data),
        count_(count),
        bits_(bits),
        bytes_((bits + 7) / 8),
        last_(LastByteMask(bits)) {}

  int32_t Count() const { return count_; }
  int32_t Bits() const { return bits_; }
  int32_t Bytes() const { return bytes_; }

  // All reads go through here, so that stray bits above the unit's last one can't affect equality,
  // distances or fingerprints.
  uint8_t Byte(int32_t unit, int32_t index) const {
    const uint8_t byte =
        data_[static_cast<size_t>(unit) * static_cast<size_t>(bytes_) + static_cast<size_t>(index)];
    return index == bytes_ - 1 ? static_cast<uint8_t>(byte & last_) : byte;
  }

  // The number of bits in which two units differ, and one of them.
  int32_t Distance(int32_t a, int32_t b, int32_t& differing_bit) const {
    // differing_bit stays untouched for equal units, and with several differences it names just
    // one of them, so callers may use it only when the result is 1.
    int32_t distance = 0;
    for (int32_t i = 0; i < bytes_; ++i) {
      const auto x = static_cast<uint8_t>(Byte(a, i) ^ Byte(b, i));
      if (x != 0) {
        distance += std::popcount(x);
        // Zero-based: a difference of 0x04 in byte 2 gives 8 * 2 + 2 = 18.
        differing_bit = 8 * i + std::countr_zero(x);
      }
    }
    return distance;
  }

  // A small unit as a number, bit n of the unit its bit n - 1.
  uint32_t Value(int32_t unit) const {
    // Holds only units of up to 32 bits; FindByTable is called for at most 20. Bytes 0x34, 0x12
    // give 0x1234.
    uint32_t value = 0;
    for (int32_t i = 0; i < bytes_; ++i) value |= uint32_t{Byte(unit, i)} << (8 * i);
    return value;
  }

 private:
  const uint8_t* data_;
  int32_t count_;
  int32_t bits_;
  int32_t bytes_;
  uint8_t last_;
};

// Fingerprints that are linear over the bits: the fingerprint of a unit is
// the exclusive or of one fixed random word per bit it has set, so that of
// the unit with bit b inverted is its own xor Bit(b).
class LinearFingerprint {
 public:
  // Built at the first call; C++ makes the initialisation of a local static safe between threads,
  // and the tables are constant afterwards.
  static const LinearFingerprint& Get() {
    static const LinearFingerprint instance;
    return instance;
  }

  uint64_t Bit(int32_t bit) const { return bits_[static_cast<size_t>(bit)]; }

  // Of the unit's bits first .. end - 1.
  uint64_t Of(const Units& units, int32_t unit, int32_t first, int32_t end) const {
    uint64_t fingerprint = 0;
    // Visits just the bytes that overlap the range, one table lookup for each.
    for (int32_t i = first / 8; i < units.Bytes() && 8 * i < end; ++i) {
      uint32_t byte = units.Byte(unit, i);
      // With first = 20, byte 2 starts at bit 16 and loses its low 4 bits. The next line does the
      // same at the other end: with end = 20, byte 2 keeps only its low 4 bits. Both cuts apply if
      // the range lies within one byte.
      if (8 * i < first) byte &= ~((1U << (first - 8 * i)) - 1U);
      if (8 * i + 8 > end) byte &= (1U << (end - 8 * i)) - 1U;
      fingerprint ^= bytes_[static_cast<size_t>(i)][byte];
    }
    return fingerprint;
  }

 private:
  LinearFingerprint() {
    uint64_t state = 0x243F6A8885A308D3ULL;  // fixed: the fingerprints are the same in every run
    for (uint64_t& word : bits_) {
      // The step is odd and each mixing operation can be inverted, so no two bits get the same
      // word.
      state += 0x9E3779B97F4A7C15ULL;
      uint64_t z = state;
      z = (z ^ (z >> 30U)) * 0xBF58476D1CE4E5B9ULL;
      z = (z ^ (z >> 27U)) * 0x94D049BB133111EBULL;
      word = z ^ (z >> 31U);
    }
    // Needs bits_ filled by the loop above. The table holds the fingerprint of every byte value at
    // every position, 64 * 256 words or 128 KiB, and saves Of a loop over single bits.
    for (size_t i = 0; i < bytes_.size(); ++i) {
      for (uint32_t byte = 0; byte < 256; ++byte) {
        uint64_t fingerprint = 0;
        for (uint32_t b = 0; b < 8; ++b) {
          if ((byte >> b) & 1U) fingerprint ^= bits_[8 * i + b];
        }
        bytes_[i][byte] = fingerprint;
      }
    }
  }

  std::array<uint64_t, 8 * kMaxUnitBytes> bits_{};
  std::array<std::array<uint64_t, 256>, kMaxUnitBytes> bytes_{};
};

// Small units: a table of the first unit of every value.
void FindByTable(const Units& units, UnitRepeats& found) {
  // At the limit of 20 bits this is 2^20 entries, 4 MiB. -1 marks a value not met yet.
  std::vector<int32_t> first(size_t{1} << units.Bits(), -1);
  std::vector<int32_t> distinct;
  for (int32_t n = 0; n < units.Count(); ++n) {
    int32_t& slot = first[units.Value(n)];
    // A later unit of a known value goes to repeats only and never to distinct, which keeps
    // repeats apart from the neighbour lists.
    if (slot >= 0) {
      found.repeats.push_back(n);
    } else {
      slot = n;
      distinct.push_back(n);
    }
  }
  // Units 5, 4, 5 as an example: unit 2 repeats unit 0, and unit 1 finds 4 ^ 1 = 5 at unit 0, so
  // it goes to the list of bit 0. Walking distinct in order leaves each list ascending.
  for (const int32_t n : distinct) {
    const uint32_t value = units.Value(n);
    for (int32_t b = 0; b < units.Bits(); ++b) {
      const int32_t other = first[value ^ (1U << b)];
      // Of two neighbours only the later is listed; the earlier one keeps its trial, so the
      // encryption pair they share is still judged once.
      if (other >= 0 && other < n) found.later_neighbours[static_cast<size_t>(b)].push_back(n);
    }
  }
}

// Sort keys: the high 33 bits of a fingerprint above a 31-bit unit index, so
// that units of equal fingerprint lie together, in index order.
uint64_t SortKey(uint64_t fingerprint, int32_t unit) {
  // Dropping the low 31 fingerprint bits makes room for the index, which must not be negative.
  // Units that differ may thus share a key's high part by chance, so users of the groups compare
  // the units themselves.
  return (fingerprint & ~uint64_t{0x7FFFFFFF}) | static_cast<uint64_t>(unit);
}
int32_t UnitOf(uint64_t key) {
  return static_cast<int32_t>(key & 0x7FFFFFFF);
}

// Calls visit(group) for every run of two or more keys of equal fingerprint
// part in keys (sorted), with the units in index order.
template <class Visit>
void ForEachGroup(const std::vector<uint64_t>& keys, std::vector<int32_t>& group, Visit&& visit) {
  for (size_t start = 0; start < keys.size();) {
    size_t end = start + 1;
    const uint64_t high = keys[start] & ~uint64_t{0x7FFFFFFF};
    while (end < keys.size() && (keys[end] & ~uint64_t{0x7FFFFFFF}) == high) ++end;
    // A unit alone in its run has neither a repeat nor a neighbour there. The group vector is
    // reused for the next run, so visit must not hold on to it.
    if (end - start > 1) {
      group.clear();
      for (size_t i = start; i < end; ++i) group.push_back(UnitOf(keys[i]));
      visit(group);
    }
    start = end;
  }
}

// Among distinct units that agree on the bits outside first .. end - 1 (as
// far as their fingerprints tell), the pairs one bit of first .. end - 1
// apart: the later of each goes to found.
void FindNeighboursWithin(const Units& units, const std::vector<int32_t>& group, int32_t first,
                          int32_t end, UnitRepeats& found) {
  // The exact distance decides, since equal fingerprints may be chance. A pair whose single bit
  // lies outside the range is left to the pass over the other half.
  const auto record = [&](int32_t a, int32_t b) {
    int32_t bit = 0;
    if (units.Distance(a, b, bit) == 1 && bit >= first && bit < end) {
      found.later_neighbours[static_cast<size_t>(bit)].push_back(std::max(a, b));
    }
  };
  // Up to 16 units need at most 120 comparisons, so no map is built for them.
  if (group.size() <= 16) {
    for (size_t i = 0; i < group.size(); ++i) {
      for (size_t j = i + 1; j < group.size(); ++j) record(group[i], group[j]);
    }
    return;
  }
  const LinearFingerprint& fingerprint = LinearFingerprint::Get();
  std::unordered_map<uint64_t, std::vector<int32_t>> by_part;
  // Larger groups are indexed by the fingerprint of the range, so the work grows with units times
  // bits instead of with the square of the group.
  for (const int32_t n : group) by_part[fingerprint.Of(units, n, first, end)].push_back(n);
  for (const int32_t n : group) {
    const uint64_t own = fingerprint.Of(units, n, first, end);
    for (int32_t b = first; b < end; ++b) {
      // By linearity this is the fingerprint the unit would have with bit b inverted, so a
      // neighbour in that bit must be found under it.
      const auto match = by_part.find(own ^ fingerprint.Bit(b));
      if (match == by_part.end()) continue;
      for (const int32_t other : match->second) {
        // A pair turns up from both of its ends; taking it only from the later one avoids
        // recording it twice.
        if (other < n) record(other, n);
      }
    }
  }
}

// Larger units: two units one bit apart agree on one half of their bits, so
// sorting by each half's fingerprint brings every such pair into one group.
void FindBySorting(const Units& units, UnitRepeats& found) {
  const LinearFingerprint& fingerprint = LinearFingerprint::Get();
  // An odd size leaves the larger half on top: 21 bits split into bits 0 to 9 and 10 to 20.
  const int32_t half = units.Bits() / 2;
  std::vector<uint64_t> keys(static_cast<size_t>(units.Count()));
  std::vector<int32_t> group;
  std::vector<bool> repeat(static_cast<size_t>(units.Count()));

  // By the high half: repeats, and units apart in a bit of the low half.
  for (int32_t n = 0; n < units.Count(); ++n) {
    // Equal units agree on the high half as well, so this one pass finds the repeats along with
    // the neighbours in the low half.
    keys[static_cast<size_t>(n)] = SortKey(fingerprint.Of(units, n, half, units.Bits()), n);
  }
  std::sort(keys.begin(), keys.end());
  std::vector<int32_t> distinct;
  ForEachGroup(keys, group, [&](const std::vector<int32_t>& members) {
    distinct.clear();
    for (const int32_t n : members) {
      int32_t bit = 0;
      // Members come in index order, so the first of equal units is the one kept. Comparing with
      // each distinct unit so far keeps chance matches of the fingerprint from passing as repeats.
      const bool seen = std::any_of(distinct.begin(), distinct.end(),
                                    [&](int32_t d) { return units.Distance(d, n, bit) == 0; });
      if (seen) {
        repeat[static_cast<size_t>(n)] = true;
      } else {
        distinct.push_back(n);
      }
    }
    FindNeighboursWithin(units, distinct, 0, half, found);
  });
  // Groups arrive in fingerprint order; collecting the flags by index gives the ascending list
  // that the binary searches need.
  for (int32_t n = 0; n < units.Count(); ++n) {
    if (repeat[static_cast<size_t>(n)]) found.repeats.push_back(n);
  }

  // Distinct units by the low half: units apart in a bit of the high half.
  keys.clear();
  // Repeats stay out, or one of them could be listed as a neighbour too and be subtracted twice in
  // CountKept.
  for (int32_t n = 0; n < units.Count(); ++n) {
    if (!repeat[static_cast<size_t>(n)])
      keys.push_back(SortKey(fingerprint.Of(units, n, 0, half), n));
  }
  std::sort(keys.begin(), keys.end());
  ForEachGroup(keys, group, [&](const std::vector<int32_t>& members) {
    FindNeighboursWithin(units, members, half, units.Bits(), found);
  });
  // The lists were filled group by group and so are unsorted. A chance match can also record a
  // pair more than once, and CountKept takes the list's size as a number of units.
  for (auto& later : found.later_neighbours) {
    std::sort(later.begin(), later.end());
    later.erase(std::unique(later.begin(), later.end()), later.end());
  }
}

// The units of a set that are not left out: no repeat, not in `later`, and
// below `end`.
int32_t CountKept(int32_t count, const std::vector<int32_t>& repeats,
                  const std::vector<int32_t>& later) {
  // Right only because the two lists share no unit and hold none twice.
  return count - static_cast<int32_t>(repeats.size()) - static_cast<int32_t>(later.size());
}

// The unit after which `keep` units are kept, given those left out (the
// repeats and `later`, sorted and apart): every left-out unit up to it moves
// it one further, so only they are walked.
int32_t EndAfterKept(int32_t count, int32_t keep, const std::vector<int32_t>& repeats,
                     const std::vector<int32_t>& later) {
  // With keep = 3 and units 1 and 3 left out, end goes from 3 to 4 for unit 1 and to 5 for unit 3,
  // as 3 is not above 4. Units 0, 2 and 4 are then the three kept.
  int64_t end = keep;
  auto r = repeats.begin();
  auto l = later.begin();
  while (r != repeats.end() || l != later.end()) {
    // Merges the two sorted lists, taking the smaller head; an exhausted list gives way to the
    // other.
    const bool from_r = l == later.end() || (r != repeats.end() && *r < *l);
    const int32_t left_out = from_r ? *r : *l;
    if (left_out > end) break;
    ++end;
    if (from_r) {
      ++r;
    } else {
      ++l;
    }
  }
  return static_cast<int32_t>(std::min<int64_t>(end, count));
}

bool Contains(const std::vector<int32_t>& sorted, int32_t value) {
  return std::binary_search(sorted.begin(), sorted.end(), value);
}

}  // namespace

uint64_t UnitFingerprint(const uint8_t* unit, int32_t bits) {
  // Sizes outside 1 to 512 would index past the tables.
  if (bits < 1 || bits > 8 * kMaxUnitBytes) throw RangeError();
  return LinearFingerprint::Get().Of(Units(unit, 1, bits), 0, 0, bits);
}

// The bit is zero-based. Xoring this into a unit's UnitFingerprint gives that of the unit with the
// bit inverted.
uint64_t BitFingerprint(int32_t bit) {
  if (bit < 0 || bit >= 8 * kMaxUnitBytes) throw RangeError();
  return LinearFingerprint::Get().Bit(bit);
}

// Takes fingerprints, not units, made by UnitFingerprint for the same number of bits. A unit
// shared or one bit apart is always found; a chance match of 64-bit fingerprints would also return
// true.
bool UnitsMeet(const std::vector<uint64_t>& a, const std::vector<uint64_t>& b, int32_t bits) {
  std::vector<uint64_t> sorted = b;
  std::sort(sorted.begin(), sorted.end());
  const auto in_b = [&](uint64_t f) { return std::binary_search(sorted.begin(), sorted.end(), f); };
  for (const uint64_t f : a) {
    if (in_b(f)) return true;
    for (int32_t bit = 0; bit < bits; ++bit) {
      // Inverts each bit in the fingerprint alone, so a unit of a costs up to bits + 1 searches in
      // b.
      if (in_b(f ^ BitFingerprint(bit))) return true;
    }
  }
  return false;
}

bool UnitRepeats::None() const {
  return repeats.empty() && std::all_of(later_neighbours.begin(), later_neighbours.end(),
                                        [](const auto& later) { return later.empty(); });
}

UnitRepeats FindUnitRepeats(const uint8_t* units, int32_t count, int32_t bits) {
  if (bits < 1 || bits > 8 * kMaxUnitBytes || count < 0) throw RangeError();
  UnitRepeats found;
  // One list per bit even for an empty set, so callers can index by bit without a check.
  found.later_neighbours.resize(static_cast<size_t>(bits));
  const Units set(units, count, bits);
  // A table over all values is affordable for small units only, as it doubles with each bit.
  if (bits <= 20) {
    FindByTable(set, found);
  } else {
    FindBySorting(set, found);
  }
  return found;
}

DistinctTrials DistinctTrials::Choose(const RunSettings& params, const InputSets& sets) {
  // The products are taken in 64 bits, since counts times sizes may pass the 32-bit range.
  if (params.BlockCount < 1 || params.KeyCount < 1 ||
      static_cast<int64_t>(sets.Blocks.size()) < int64_t{params.BlockCount} * params.BlockBytes ||
      static_cast<int64_t>(sets.Keys.size()) < int64_t{params.KeyCount} * params.KeyBytes) {
    throw RangeError();
  }
  DistinctTrials choice;
  choice.block_bits_ = params.BlockBits;
  choice.block_count_ = params.BlockCount;
  choice.key_count_ = params.KeyCount;
  choice.blocks_ = FindUnitRepeats(sets.Blocks.data(), params.BlockCount, params.BlockBits);
  choice.keys_ = FindUnitRepeats(sets.Keys.data(), params.KeyCount, params.KeyBits);
  choice.every_trial_ = choice.blocks_.None() && choice.keys_.None();

  const std::vector<int32_t> none;
  const int32_t distinct_blocks = CountKept(params.BlockCount, choice.blocks_.repeats, none);
  const int32_t distinct_keys = CountKept(params.KeyCount, choice.keys_.repeats, none);
  // The bit with the most later neighbours sets the limit for its side. With 100 blocks, 2 repeats
  // and at most 3 later neighbours, 95 blocks are kept for every block bit; 50 distinct keys then
  // make 4750 trials per block column.
  int32_t fewest_blocks = std::numeric_limits<int32_t>::max();
  for (const auto& later : choice.blocks_.later_neighbours) {
    const int32_t kept = CountKept(params.BlockCount, choice.blocks_.repeats, later);
    fewest_blocks = std::min(fewest_blocks, kept);
    // Sums what each column could judge before it is cut to the fewest.
    choice.distinct_block_trials_ += int64_t{kept} * distinct_keys;
  }
  int32_t fewest_keys = std::numeric_limits<int32_t>::max();
  for (const auto& later : choice.keys_.later_neighbours) {
    const int32_t kept = CountKept(params.KeyCount, choice.keys_.repeats, later);
    fewest_keys = std::min(fewest_keys, kept);
    choice.distinct_key_trials_ += int64_t{distinct_blocks} * kept;
  }
  choice.block_trials_ = int64_t{fewest_blocks} * distinct_keys;
  choice.key_trials_ = int64_t{distinct_blocks} * fewest_keys;
  // Columns with more kept units than the fewest stop earlier, so each one judges exactly
  // fewest_blocks blocks.
  for (const auto& later : choice.blocks_.later_neighbours) {
    choice.block_end_.push_back(
        EndAfterKept(params.BlockCount, fewest_blocks, choice.blocks_.repeats, later));
  }
  for (const auto& later : choice.keys_.later_neighbours) {
    choice.key_end_.push_back(
        EndAfterKept(params.KeyCount, fewest_keys, choice.keys_.repeats, later));
  }
  return choice;
}

// Columns are one-based, block bits first. A side holds pointers into this object and must not
// outlive it; kNone is static for the same reason.
DistinctTrials::Side DistinctTrials::BlockSide(int32_t column) const {
  static const std::vector<int32_t> kNone;
  // A flipped key bit leaves the block as it is, so only repeated blocks are left out and there is
  // no earlier end.
  if (column > block_bits_) return {&blocks_.repeats, &kNone, block_count_, block_count_};
  const auto c = static_cast<size_t>(column - 1);
  return {&blocks_.repeats, &blocks_.later_neighbours[c], block_end_[c], block_count_};
}

DistinctTrials::Side DistinctTrials::KeySide(int32_t column) const {
  static const std::vector<int32_t> kNone;
  if (column <= block_bits_) return {&keys_.repeats, &kNone, key_count_, key_count_};
  // With 128 block bits, column 129 is key bit 0.
  const auto c = static_cast<size_t>(column - 1 - block_bits_);
  return {&keys_.repeats, &keys_.later_neighbours[c], key_end_[c], key_count_};
}

bool DistinctTrials::Side::Judged(int32_t unit) const {
  return unit < end && !Contains(*repeats, unit) && !Contains(*later, unit);
}

int64_t DistinctTrials::Side::LeftOutIn(int32_t lo, int32_t hi) const {
  const auto in = [](const std::vector<int32_t>& sorted, int32_t from, int32_t to) {
    if (from >= to) return int64_t{0};
    return static_cast<int64_t>(std::lower_bound(sorted.begin(), sorted.end(), to) -
                                std::lower_bound(sorted.begin(), sorted.end(), from));
  };
  // Listed units count only below end; from there on all units are left out and come in through
  // the last term. With repeats {2}, later {5} and end 8, the range 0 to 10 gives 1 + 1 + 2 = 4.
  const int32_t below = std::min(hi, end);
  return in(*repeats, lo, below) + in(*later, lo, below) + std::max(0, hi - std::max(lo, end));
}

bool DistinctTrials::Judged(int32_t column, int32_t block, int32_t key) const {
  return BlockSide(column).Judged(block) && KeySide(column).Judged(key);
}

// Pairs are numbered block * key_count + key, and end is exclusive. The range is split into a
// partial first block, a partial last one and whole blocks between, so no pair is walked singly.
int64_t DistinctTrials::JudgedIn(int32_t column, int64_t first, int64_t end) const {
  if (first >= end) return 0;
  const Side blocks = BlockSide(column);
  const Side keys = KeySide(column);
  const int64_t k = key_count_;
  const auto first_block = static_cast<int32_t>(first / k);
  const auto last_block = static_cast<int32_t>((end - 1) / k);
  const auto judged_keys = [&](int64_t lo, int64_t hi) {
    return (hi - lo) - keys.LeftOutIn(static_cast<int32_t>(lo), static_cast<int32_t>(hi));
  };
  const auto judged_blocks = [&](int32_t lo, int32_t hi) {
    return lo >= hi ? 0 : (hi - lo) - blocks.LeftOutIn(lo, hi);
  };
  // Within one block there is a single range of keys; the general case below would count it as
  // two.
  if (first_block == last_block) {
    if (!blocks.Judged(first_block)) return 0;
    return judged_keys(first - first_block * k, end - first_block * k);
  }
  // With 10 keys and pairs 7 to 34, block 0 gives keys 7 to 9, block 3 keys 0 to 4, and blocks 1
  // and 2 all their judged keys.
  int64_t judged = 0;
  if (blocks.Judged(first_block)) judged += judged_keys(first - first_block * k, k);
  if (blocks.Judged(last_block)) judged += judged_keys(0, end - last_block * k);
  return judged + judged_blocks(first_block + 1, last_block) * judged_keys(0, k);
}

namespace {

// Counts trials into counts and bic, encrypting each pair's reference once
// for all of its trials: `trials` holds pair * 1024 + column - 1 for each,
// and is sorted here.
void CountTrials(const RunSettings& params, const InputSets& sets, const BlockEncryptor& encrypt,
                 std::vector<uint64_t>& trials, AvalancheCounts& counts, BicCounts* bic) {
  // The caller fills the list column by column; sorting brings the trials of one pair together, on
  // which the single reference encryption depends.
  std::sort(trials.begin(), trials.end());
  const auto rounds = static_cast<uint8_t>(params.Rounds);
  TWorkBuf plain{};
  TWorkBuf key_bytes{};
  TWorkBuf reference{};
  // No pair has this number, as an index divided by 1024 stays far below it, so the first trial
  // loads its pair.
  uint64_t current = UINT64_MAX;
  for (const uint64_t trial_index : trials) {
    // Pair 3 and column 5 are packed as 3 * 1024 + 4 = 3076 and unpacked here as 3 and 4 + 1.
    const uint64_t pair = trial_index / 1024;
    const auto column = static_cast<int32_t>(trial_index % 1024) + 1;
    if (pair != current) {
      current = pair;
      const auto block = static_cast<ptrdiff_t>(pair / static_cast<uint64_t>(params.KeyCount));
      const auto key = static_cast<ptrdiff_t>(pair % static_cast<uint64_t>(params.KeyCount));
      std::copy_n(sets.Blocks.begin() + block * params.BlockBytes, params.BlockBytes,
                  plain.begin());
      std::copy_n(sets.Keys.begin() + key * params.KeyBytes, params.KeyBytes, key_bytes.begin());
      // encrypt works in place, so the plain block is kept apart for the trials that follow.
      reference = plain;
      encrypt(reference, key_bytes, rounds);
    }
    TWorkBuf trial = plain;
    if (column <= params.BlockBits) {
      FlipBit(trial, column);
      encrypt(trial, key_bytes, rounds);
    } else {
      TWorkBuf flipped = key_bytes;
      FlipBit(flipped, column - params.BlockBits);
      encrypt(trial, flipped, rounds);
    }
    CountTrial(reference, trial, params.BlockBits, column, counts, bic);
  }
  // Leaves the vector empty for the worker's next window.
  trials.clear();
}

// last_row is included, since distances run from 0 up to the number of compared bits.
void Add(CounterMatrix& into, const CounterMatrix& what, int32_t last_row, int32_t columns) {
  for (int32_t row = 0; row <= last_row; ++row) {
    const auto plus = what.Row(row);
    const auto to = into.Row(row);
    for (int32_t c = 0; c < columns; ++c)
      to[static_cast<size_t>(c)] += plus[static_cast<size_t>(c)];
  }
}

}  // namespace

void SubtractCounts(const AvalancheCounts& from, const AvalancheCounts& what,
                    AvalancheCounts& into) {
  // into may be from itself, but not what, which this copy would overwrite before it is read.
  if (&into != &from) into = from;
  for (int32_t row = 0; row <= CounterMatrix::kLastRow; ++row) {
    for (const bool flips : {true, false}) {
      const auto minus = (flips ? what.FlipCounts : what.DistCounts).Row(row);
      if (std::all_of(minus.begin(), minus.end(), [](int32_t c) { return c == 0; })) continue;
      const auto to = (flips ? into.FlipCounts : into.DistCounts).Row(row);
      for (size_t c = 0; c < to.size(); ++c) to[c] -= minus[c];
    }
  }
}

void SubtractPairCounts(const BicCounts& from, const BicCounts& what, BicCounts& into) {
  if (what.Columns() != from.Columns() || what.ComparedBits() != from.ComparedBits()) {
    throw RangeError();
  }
  // into is reset before the inputs are read, so it must be a different object from both.
  into.Reset(from.Columns(), from.ComparedBits());
  for (int32_t c = 0; c < from.Columns(); ++c) {
    const auto all = from.Column(c);
    const auto minus = what.Column(c);
    const auto to = into.Column(c);
    for (size_t i = 0; i < to.size(); ++i) to[i] = all[i] - minus[i];
  }
}

// counts and bic must already hold all trials of the same range of pairs, as the left-out ones may
// be subtracted from them. judged must be a separate object, for it is cleared first.
void CountJudgedTrials(const RunSettings& params, const InputSets& sets,
                       const DistinctTrials& choice, const BlockEncryptor& encrypt,
                       const AvalancheCounts& counts, const BicCounts* bic, AvalancheCounts& judged,
                       BicCounts* judged_bic) {
  const int32_t columns = params.BlockBits + params.KeyBits;
  const int64_t first = params.FirstPair;
  const int64_t end = EndPairOf(params);
  if (bic != nullptr && judged_bic != nullptr) judged_bic->Reset(columns, ComparedBits(params));
  if (choice.JudgesEveryTrial()) {
    judged = counts;
    if (bic != nullptr && judged_bic != nullptr) {
      for (int32_t c = 0; c < columns; ++c) {
        const auto from = bic->Column(c);
        std::copy(from.begin(), from.end(), judged_bic->Column(c).begin());
      }
    }
    return;
  }
  // Pair counts are made only if the caller gives both the full ones and a place for the result.
  BicCounts* into_bic = bic != nullptr ? judged_bic : nullptr;
  int64_t judged_trials = 0;
  for (int32_t c = 1; c <= columns; ++c) judged_trials += choice.JudgedIn(c, first, end);
  const int64_t all_trials = (end - first) * columns;
  // Whichever is fewer is encrypted again: the trials left out, taken from
  // the counts of all, or the judged ones, counted afresh.
  const bool count_left_out = all_trials - judged_trials <= judged_trials;
  judged.Clear();
  // Windows of pairs, taken in turn by the workers, each into counts of its
  // own: the list of a window's trials stays small, and the primitive may be
  // slow (IDEA in one thread took four times the whole counting).
  constexpr int64_t kWindowPairs = 4096;
  // Rounds up: 10000 pairs make 3 windows, the last of 1808 pairs.
  const int64_t windows = (end - first + kWindowPairs - 1) / kWindowPairs;
  const size_t bic_bytes =
      into_bic != nullptr ? BicCounts::Bytes(columns, ComparedBits(params)) : 0;
  int64_t workers = std::min(WorkerPool::UsableProcessors(), windows);
  // Each worker has pair counts of its own, so their size limits the number of workers; the next
  // step still leaves one when not even that fits or the range is empty.
  if (bic_bytes > 0) {
    workers = std::min<int64_t>(workers, static_cast<int64_t>(kWorkersMemory / bic_bytes));
  }
  workers = std::max<int64_t>(workers, 1);
  std::vector<std::unique_ptr<AvalancheCounts>> parts(static_cast<size_t>(workers));
  std::vector<BicCounts> part_bics(static_cast<size_t>(workers));
  for (auto& part : parts) part = std::make_unique<AvalancheCounts>();
  if (into_bic != nullptr) {
    for (BicCounts& part : part_bics) part.Reset(columns, ComparedBits(params));
  }
  std::vector<std::exception_ptr> failures(static_cast<size_t>(workers));
  std::atomic<int64_t> next{0};
  WorkerPool::Shared().Run(static_cast<size_t>(workers - 1), [&](size_t w) {
    try {
      std::vector<uint64_t> trials;
      // The shared counter hands out each window once, so slow windows don't hold up the other
      // workers.
      for (int64_t window = next.fetch_add(1); window < windows; window = next.fetch_add(1)) {
        const int64_t from = first + window * kWindowPairs;
        const int64_t to = std::min(end, from + kWindowPairs);
        for (int32_t c = 1; c <= columns; ++c) {
          // The flag picks the judged trials or the left-out ones, matching the choice above and
          // the subtraction at the end.
          choice.ForEachTrial(c, !count_left_out, from, to, [&](int32_t block, int32_t key) {
            const int64_t pair = int64_t{block} * params.KeyCount + key;
            trials.push_back(static_cast<uint64_t>(pair) * 1024 + static_cast<uint64_t>(c - 1));
          });
        }
        CountTrials(params, sets, encrypt, trials, *parts[w],
                    into_bic != nullptr ? &part_bics[w] : nullptr);
      }
    } catch (...) {
      // The exception is kept for the calling thread, and moving the counter to the end stops the
      // other workers after their current window.
      failures[w] = std::current_exception();
      next.store(windows);
    }
  });
  for (const std::exception_ptr& failure : failures) {
    if (failure) std::rethrow_exception(failure);
  }
  // Sums of integers don't depend on the order, so the result is the same whichever worker took a
  // window.
  for (size_t w = 0; w < parts.size(); ++w) {
    Add(judged.FlipCounts, parts[w]->FlipCounts, params.BlockBits, columns);
    Add(judged.DistCounts, parts[w]->DistCounts, params.BlockBits, columns);
    if (into_bic != nullptr) {
      for (int32_t c = 0; c < columns; ++c) {
        const auto from = part_bics[w].Column(c);
        const auto into = into_bic->Column(c);
        for (size_t i = 0; i < into.size(); ++i) into[i] += from[i];
      }
    }
  }
  if (!count_left_out) return;
  // Up to here judged holds the left-out trials. They are moved aside so that judged can take the
  // difference: with 40 of 1000 trials left out, 40 are encrypted and the other 960 remain.
  const AvalancheCounts left_out = std::move(judged);
  SubtractCounts(counts, left_out, judged);
  if (into_bic != nullptr) {
    const BicCounts left_out_bic = std::move(*into_bic);
    SubtractPairCounts(*bic, left_out_bic, *into_bic);
  }
}

}  // namespace avalanche
