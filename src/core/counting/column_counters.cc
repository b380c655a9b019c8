#include "core/counting/column_counters.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

#include "core/common/checked.h"
#include "core/common/platform_memory.h"
#include "core/counting/column_counters_avx2.h"
#include "core/counting/column_counters_avx512.h"

#if defined(__x86_64__) && defined(__GNUC__)
#define AVALANCHE_COUNTERS_AVX2 1
#else
#define AVALANCHE_COUNTERS_AVX2 0
#endif

namespace avalanche {

namespace {

// A column's flip bytes: its compared bits rounded up to a whole word.
size_t ByteStride(int32_t compared_bits) {
  return static_cast<size_t>((compared_bits + 31) / 32 * 32);
}

constexpr size_t kLine = 64;

// The bytes of one worker: flip counters (ByteStride per column, whole cache
// lines), then distance counters, then (see PendingWords) the differences
// not yet added into the flip counters. Each worker's bytes are whole cache
// lines, so that no two workers write into one line.
size_t WholeLines(size_t bytes) {
  return (bytes + kLine - 1) / kLine * kLine;
}

size_t FlipBytes(size_t columns, size_t byte_stride) {
  return WholeLines(columns * byte_stride);
}

// Differences of 97 to 128 compared bits are kept, four words each, for
// ColumnCounters::kBufferedPairs pairs, and then added into the flip
// counters column by column: a column's differences are summed bit by bit
// first, which takes far fewer operations than adding each of them into 128
// bytes. Fewer bits are cheaper to add straight away.
bool BuffersDifferences(int32_t compared_bits) {
  return compared_bits > 96 && compared_bits <= 128;
}

size_t PendingWords(size_t columns, int32_t compared_bits) {
  return BuffersDifferences(compared_bits)
             ? columns * static_cast<size_t>(ColumnCounters::kBufferedPairs) * 4
             : 0;
}

// The kept differences, then a byte per column with the trials kept of it.
size_t PendingBytes(size_t columns, int32_t compared_bits) {
  const size_t words = PendingWords(columns, compared_bits);
  return words == 0 ? 0 : words * sizeof(uint32_t) + WholeLines(columns);
}

}  // namespace

// Blocks of storage kept from one counting for the next, at most kKept
// bytes: their pages stay mapped and faulted in, and nothing of them needs
// zeroing (the workers zero their bytes, the first flush into a group its
// totals), so a block taken again costs nothing.
class ColumnTotals::StorageCache {
 public:
  static constexpr size_t kKept = size_t{256} << 20;

  static StorageCache& Get() {
    static StorageCache cache;
    return cache;
  }

  // A block of at least `size` bytes (a multiple of kLine), starting a cache
  // line, with its length in `reserved`; not zeroed.
  Storage Take(size_t size, size_t& reserved) {
    {
      const std::lock_guard lock(mutex_);
      for (auto it = blocks_.begin(); it != blocks_.end(); ++it) {
        if (it->first >= size) {
          reserved = it->first;
          Storage block = std::move(it->second);
          kept_ -= reserved;
          blocks_.erase(it);
          return block;
        }
      }
    }
    reserved = size;
    Storage block(static_cast<uint8_t*>(platform::AlignedAlloc(kLine, reserved)));
    if (!block) throw OutOfMemoryError();
    return block;
  }

  void Give(Storage block, size_t reserved) {
    const std::lock_guard lock(mutex_);
    if (kept_ + reserved > kKept) return;
    kept_ += reserved;
    blocks_.emplace_back(reserved, std::move(block));
  }

 private:
  std::mutex mutex_;
  std::vector<std::pair<size_t, Storage>> blocks_;
  size_t kept_ = 0;
};

ColumnTotals::ColumnTotals(int32_t columns, int32_t compared_bits, int32_t workers, uint32_t limit)
    : columns_(RangeChecked(columns, 1, 1024)),
      compared_bits_(RangeChecked(compared_bits, 0, 512)),
      workers_(RangeChecked(workers, 1, 1024)),
      limit_(std::min(limit, kLimit)) {
  const auto columns_size = static_cast<size_t>(columns_);
  const size_t flip_count = columns_size * static_cast<size_t>(compared_bits_);
  const size_t distance_count = columns_size * static_cast<size_t>(compared_bits_ + 1);
  worker_bytes_ = WorkerBytes(columns_, compared_bits_);
  totals_bytes_ = TotalsBytes(columns_, compared_bits_);
  storage_ = StorageCache::Get().Take(totals_bytes_ + static_cast<size_t>(workers_) * worker_bytes_,
                                      reserved_);
  auto* cells = reinterpret_cast<uint32_t*>(storage_.get());
  flips_ = {cells, flip_count};
  distances_ = {cells + flip_count, distance_count};
  group_locks_ = std::make_unique<std::mutex[]>(static_cast<size_t>(Groups()));
  group_written_ = std::make_unique<bool[]>(static_cast<size_t>(Groups()));
}

namespace {

// The byte counters and kept differences of one worker, before its own
// totals.
size_t CounterBytes(size_t columns, int32_t compared_bits) {
  const size_t distance_count = columns * static_cast<size_t>(compared_bits + 1);
  return WholeLines(FlipBytes(columns, ByteStride(compared_bits)) + WholeLines(distance_count) +
                    PendingBytes(columns, compared_bits));
}

}  // namespace

size_t ColumnTotals::WorkerBytes(int32_t columns, int32_t compared_bits) {
  return CounterBytes(static_cast<size_t>(columns), compared_bits) +
         TotalsBytes(columns, compared_bits);
}

size_t ColumnTotals::TotalsBytes(int32_t columns, int32_t compared_bits) {
  const auto columns_size = static_cast<size_t>(columns);
  const size_t cells = columns_size * static_cast<size_t>(2 * compared_bits + 1);
  return WholeLines(cells * sizeof(uint32_t));
}

ColumnTotals::~ColumnTotals() {
  StorageCache::Get().Give(std::move(storage_), reserved_);
}

void ColumnTotals::Free::operator()(uint8_t* storage) const noexcept {
  platform::AlignedFree(storage);
}

std::span<uint8_t> ColumnTotals::NextWorkerBytes(int32_t& worker) {
  worker = next_worker_.fetch_add(1, std::memory_order_relaxed);
  if (worker >= workers_) throw RangeError();
  return {storage_.get() + totals_bytes_ + static_cast<size_t>(worker) * worker_bytes_,
          worker_bytes_};
}

ColumnCounters::ColumnCounters(ColumnTotals& totals, Isa isa, BicCounter* bic)
    : totals_(totals),
      bic_(bic),
      columns_(totals.Columns()),
      compared_bits_(totals.ComparedBits()),
      byte_stride_(ByteStride(compared_bits_)),
      isa_(AVALANCHE_COUNTERS_AVX2 && IsaRuns(isa, Isa::kAvx2) ? Isa::kAvx2 : Isa::kPortable),
      buffered_(isa_ == Isa::kAvx2 && BuffersDifferences(compared_bits_)),
      avx512_(AVALANCHE_COUNTERS_AVX2 && IsaRuns(isa, Isa::kAvx512) &&
              counters_avx512::Supported()) {
  int32_t worker = 0;
  const std::span<uint8_t> bytes = totals.NextWorkerBytes(worker);
  first_group_ = worker % totals.Groups();
  const auto columns_size = static_cast<size_t>(columns_);
  const size_t flip_bytes = FlipBytes(columns_size, byte_stride_);
  const size_t distance_count = columns_size * static_cast<size_t>(compared_bits_ + 1);
  // Zeroed here, by the worker, before anything reads them: the block may
  // hold an earlier counting's bytes, and a fresh page read first maps the
  // shared zero page, which the first write then has to take away from every
  // processor the process runs on.
  const size_t pending_offset = flip_bytes + WholeLines(distance_count);
  const size_t pending_words = buffered_ ? PendingWords(columns_size, compared_bits_) : 0;
  const size_t pending_bytes = buffered_ ? PendingBytes(columns_size, compared_bits_) : 0;
  std::memset(bytes.data(), 0, pending_offset + pending_bytes);
  flip_bytes_ = bytes.first(columns_size * byte_stride_);
  distance_bytes_ = bytes.subspan(flip_bytes, distance_count);
  pending_ = {reinterpret_cast<uint32_t*>(bytes.data() + pending_offset), pending_words};
  kept_ = bytes.subspan(pending_offset + pending_words * sizeof(uint32_t),
                        buffered_ ? columns_size : 0);
  word16_isa_ = Word16TrialsIsa(isa);
  auto* own =
      reinterpret_cast<uint32_t*>(bytes.data() + CounterBytes(columns_size, compared_bits_));
  const size_t own_flip_count = columns_size * static_cast<size_t>(compared_bits_);
  own_flips_ = {own, own_flip_count};
  own_distances_ = {own + own_flip_count, distance_count};
}

void ColumnCounters::AddTrial(int32_t column, const uint32_t* diff, int32_t words) {
  if (bic_ != nullptr) bic_->AddTrial(column, diff, words);
  const auto c = static_cast<size_t>(column);
  uint8_t* counters = flip_bytes_.data() + c * byte_stride_;
  int32_t distance = 0;
#if AVALANCHE_COUNTERS_AVX2
  if (buffered_) {
    // The distance too is counted when the kept differences are added.
    const size_t slot = PendingSlot(c);
    for (int32_t w = 0; w < 4; ++w)
      pending_[4 * slot + static_cast<size_t>(w)] = w < words ? diff[w] : 0;
    ++kept_[c];
    return;
  }
  if (isa_ == Isa::kAvx2) {
    distance = counters_avx2::AddBits(counters, diff, words);
  } else
#endif
  {
    for (int32_t w = 0; w < words; ++w) {
      uint8_t* word_counters = counters + 32 * static_cast<size_t>(w);
      for (uint32_t bits = diff[w]; bits != 0; bits &= bits - 1) {
        ++word_counters[std::countr_zero(bits)];
        ++distance;
      }
    }
  }
  ++distance_bytes_[c * static_cast<size_t>(compared_bits_ + 1) + static_cast<size_t>(distance)];
}

void ColumnCounters::AddLaneTrials(int32_t first_column, const LaneWords& outputs,
                                   int32_t lane_begin, int32_t lane_end,
                                   const std::array<uint32_t, 4>& reference,
                                   const std::array<uint32_t, 4>& mask) {
  const int32_t words = std::min(DiffWords(), 4);
#if AVALANCHE_COUNTERS_AVX2
  if (buffered_) {
    if (bic_ != nullptr)
      AddLaneTrialsToBic(first_column, outputs, lane_begin, lane_end, reference, mask);
    const auto first = static_cast<size_t>(first_column);
    const size_t slot = PendingSlot(first);
    if (avx512_) {
      counters_avx512::KeepLaneDiffs(outputs, lane_begin, lane_end, reference, mask,
                                     &pending_[4 * slot], &kept_[first]);
    } else {
      counters_avx2::KeepLaneDiffs(outputs, lane_begin, lane_end, reference, mask,
                                   &pending_[4 * slot], &kept_[first]);
    }
    return;
  }
#endif
  ForEachLaneDifference(
      first_column, outputs, lane_begin, lane_end, reference, mask,
      [&](int32_t column, const uint32_t* diff) { AddTrial(column, diff, words); });
}

void ColumnCounters::AddLaneTrials(int32_t first_column, std::span<const LaneWords* const> groups,
                                   int32_t lane_begin, int32_t lane_end,
                                   const std::array<uint32_t, 4>& reference,
                                   const std::array<uint32_t, 4>& mask) {
  const auto count = static_cast<int32_t>(groups.size());
  if (count == 0) return;
#if AVALANCHE_COUNTERS_AVX2
  if (buffered_ && avx512_) {
    if (bic_ != nullptr) {
      int32_t column = first_column;
      for (int32_t g = 0; g < count; ++g) {
        const int32_t begin = g == 0 ? lane_begin : 0;
        const int32_t end = g == count - 1 ? lane_end : 8;
        AddLaneTrialsToBic(column, *groups[static_cast<size_t>(g)], begin, end, reference, mask);
        column += end - begin;
      }
    }
    const auto first = static_cast<size_t>(first_column);
    counters_avx512::KeepGroupDiffs(groups.data(), groups.size(), lane_begin, lane_end, reference,
                                    mask, &pending_[4 * PendingSlot(first)], &kept_[first]);
    return;
  }
#endif
  int32_t column = first_column;
  for (int32_t g = 0; g < count; ++g) {
    const int32_t begin = g == 0 ? lane_begin : 0;
    const int32_t end = g == count - 1 ? lane_end : 8;
    AddLaneTrials(column, *groups[static_cast<size_t>(g)], begin, end, reference, mask);
    column += end - begin;
  }
}

size_t ColumnCounters::PendingSlot(size_t column) const {
  const auto pair = static_cast<size_t>(buffered_pairs_);
  return avx512_ ? pair * static_cast<size_t>(columns_) + column : column * kBufferedPairs + pair;
}

void ColumnCounters::AddLaneTrialsToBic(int32_t first_column, const LaneWords& outputs,
                                        int32_t lane_begin, int32_t lane_end,
                                        const std::array<uint32_t, 4>& reference,
                                        const std::array<uint32_t, 4>& mask) {
  bic_->AddLaneTrials(first_column, outputs, lane_begin, lane_end, reference, mask,
                      std::min(DiffWords(), 4));
}

void ColumnCounters::AddUnchanged(int32_t column) {
  ++distance_bytes_[static_cast<size_t>(column) * static_cast<size_t>(compared_bits_ + 1)];
}

void ColumnCounters::AddSingleBit(int32_t column, int32_t bit) {
  const auto c = static_cast<size_t>(column);
  ++flip_bytes_[c * byte_stride_ + static_cast<size_t>(bit)];
  ++distance_bytes_[c * static_cast<size_t>(compared_bits_ + 1) + 1];
}

void ColumnCounters::EndPair() {
  if (bic_ != nullptr) bic_->EndPair();
  if (buffered_ && ++buffered_pairs_ == kBufferedPairs) AddPending();
  if (++pairs_since_flush_ == kPairsPerFlush) FlushBytes();
}

void ColumnCounters::AddPending() {
#if AVALANCHE_COUNTERS_AVX2
  if (avx512_) {
    counters_avx512::AddPending(pending_.data(), kept_.data(), columns_, flip_bytes_.data(),
                                byte_stride_, distance_bytes_.data(),
                                static_cast<size_t>(compared_bits_ + 1));
  } else {
    counters_avx2::AddPending(pending_.data(), kept_.data(), columns_, flip_bytes_.data(),
                              byte_stride_, distance_bytes_.data(),
                              static_cast<size_t>(compared_bits_ + 1));
  }
#endif
  buffered_pairs_ = 0;
}

void ColumnCounters::Flush() {
  if (bic_ != nullptr) bic_->Flush();
  // Without own totals the bytes go straight into the shared totals; a
  // worker with own totals adds the rest of its bytes into them first.
  if (own_written_) {
    FlushBytes();
  } else {
    BeginFlush();
  }
  // A group's lock is held for a few microseconds at a time. A worker that
  // finds it taken goes on with the other groups and comes back to it, and
  // never sleeps on it: a sleeping thread was seen to take milliseconds here
  // to be woken again, and every worker after it waited as long.
  constexpr int32_t kMostGroups =
      (1024 + ColumnTotals::kGroupColumns - 1) / ColumnTotals::kGroupColumns;
  std::array<int32_t, kMostGroups> pending{};
  int32_t left = totals_.Groups();
  for (int32_t k = 0; k < left; ++k) pending[static_cast<size_t>(k)] = (first_group_ + k) % left;
  while (left > 0) {
    int32_t still_taken = 0;
    for (int32_t k = 0; k < left; ++k) {
      const int32_t group = pending[static_cast<size_t>(k)];
      std::unique_lock lock(totals_.group_locks_[static_cast<size_t>(group)], std::try_to_lock);
      if (!lock.owns_lock()) {
        pending[static_cast<size_t>(still_taken++)] = group;
        continue;
      }
      const uint32_t highest = AddGroup(group);
      lock.unlock();
      // What is added is at most the limit (own totals) or 255 (bytes), and
      // the total before it at most the limit, so no total wraps before this
      // sees it past the limit.
      if (highest > totals_.limit_) throw IntOverflowError();
    }
    left = still_taken;
  }
  if (own_written_) {
    own_written_ = false;
  } else {
    ZeroBytes();
  }
}

void ColumnCounters::BeginFlush() {
  if (buffered_pairs_ > 0) AddPending();
  pairs_since_flush_ = 0;
}

void ColumnCounters::FlushBytes() {
  BeginFlush();
  const auto bits = static_cast<size_t>(compared_bits_);
  const auto columns = static_cast<size_t>(columns_);
  uint32_t highest = 0;
  if (own_written_) {
    for (size_t c = 0; c < columns; ++c) {
      const uint8_t* bytes = &flip_bytes_[c * byte_stride_];
      uint32_t* wide = &own_flips_[c * bits];
      for (size_t b = 0; b < bits; ++b) {
        wide[b] += bytes[b];
        highest = std::max(highest, wide[b]);
      }
    }
    for (size_t i = 0; i < own_distances_.size(); ++i) {
      own_distances_[i] += distance_bytes_[i];
      highest = std::max(highest, own_distances_[i]);
    }
  } else {
    // The first flush since the last Flush writes the own totals without
    // reading them, so that they need no zeroing and a fresh page of them
    // is first touched by a write (see the constructor).
    for (size_t c = 0; c < columns; ++c) {
      const uint8_t* bytes = &flip_bytes_[c * byte_stride_];
      uint32_t* wide = &own_flips_[c * bits];
      for (size_t b = 0; b < bits; ++b) {
        wide[b] = bytes[b];
        highest = std::max<uint32_t>(highest, bytes[b]);
      }
    }
    for (size_t i = 0; i < own_distances_.size(); ++i) {
      own_distances_[i] = distance_bytes_[i];
      highest = std::max<uint32_t>(highest, distance_bytes_[i]);
    }
    own_written_ = true;
  }
  ZeroBytes();
  // A flush adds at most 255 to an own total, so none wraps before this sees
  // it past the limit.
  if (highest > totals_.limit_) throw IntOverflowError();
}

void ColumnCounters::ZeroBytes() {
  std::fill(flip_bytes_.begin(), flip_bytes_.end(), uint8_t{0});
  std::fill(distance_bytes_.begin(), distance_bytes_.end(), uint8_t{0});
}

uint32_t ColumnCounters::AddGroup(int32_t group) {
  const auto bits = static_cast<size_t>(compared_bits_);
  const auto first = static_cast<size_t>(group * ColumnTotals::kGroupColumns);
  const auto end = std::min(first + ColumnTotals::kGroupColumns, static_cast<size_t>(columns_));
  if (!totals_.group_written_[static_cast<size_t>(group)]) {
    // The first flush into a group zeroes its totals before it reads them,
    // for the reasons the bytes are zeroed by their worker.
    std::fill_n(&totals_.flips_[first * bits], (end - first) * bits, 0U);
    std::fill_n(&totals_.distances_[first * (bits + 1)], (end - first) * (bits + 1), 0U);
    totals_.group_written_[static_cast<size_t>(group)] = true;
  }
  uint32_t highest = 0;
  if (own_written_) {
    for (size_t i = first * bits; i < end * bits; ++i) {
      totals_.flips_[i] += own_flips_[i];
      highest = std::max(highest, totals_.flips_[i]);
    }
    for (size_t i = first * (bits + 1); i < end * (bits + 1); ++i) {
      totals_.distances_[i] += own_distances_[i];
      highest = std::max(highest, totals_.distances_[i]);
    }
    return highest;
  }
  for (size_t c = first; c < end; ++c) {
    const uint8_t* bytes = &flip_bytes_[c * byte_stride_];
    uint32_t* wide = &totals_.flips_[c * bits];
    for (size_t b = 0; b < bits; ++b) {
      wide[b] += bytes[b];
      highest = std::max(highest, wide[b]);
    }
  }
  for (size_t i = first * (bits + 1); i < end * (bits + 1); ++i) {
    totals_.distances_[i] += distance_bytes_[i];
    highest = std::max(highest, totals_.distances_[i]);
  }
  return highest;
}

}  // namespace avalanche
