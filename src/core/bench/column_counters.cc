#include "core/bench/column_counters.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

#include "core/common/checked.h"

#if defined(__x86_64__) && defined(__GNUC__)
#define AVALANCHE_COUNTERS_AVX2 1
#else
#define AVALANCHE_COUNTERS_AVX2 0
#endif

namespace avalanche {

// Blocks of counter storage kept from one counting for the next, with their
// pages still mapped and faulted in: a counting hands each worker a block,
// and making and faulting in fresh ones costs a short run more than its
// counting. Each block is a region of its own in the page tables (2 MiB), so
// workers faulting in pages do not wait on page table locks that other
// workers hold. At most kKept bytes are kept.
class ColumnCounters::StoragePool {
 public:
  static constexpr size_t kRegion = size_t{2} << 20;
  static constexpr size_t kKept = size_t{256} << 20;

  static StoragePool& Get() {
    static StoragePool pool;
    return pool;
  }

  // A block of at least `size` bytes (reserved is set to its length), not
  // zeroed.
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
    reserved = (size + kRegion - 1) / kRegion * kRegion;
    Storage block(static_cast<uint8_t*>(std::aligned_alloc(kRegion, reserved)));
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

ColumnCounters::ColumnCounters(int32_t columns, int32_t compared_bits, Isa isa, uint32_t limit)
    : columns_(RangeChecked(columns, 1, 1024)),
      compared_bits_(RangeChecked(compared_bits, 0, 512)),
      byte_stride_(static_cast<size_t>((compared_bits + 31) / 32 * 32)),
      isa_(AVALANCHE_COUNTERS_AVX2 && isa == Isa::kAvx2 && IsaSupported(isa) ? Isa::kAvx2
                                                                             : Isa::kPortable),
      limit_(std::min(limit, kLimit)) {
  const auto columns_size = static_cast<size_t>(columns_);
  const size_t flip_count = columns_size * static_cast<size_t>(compared_bits_);
  const size_t distance_count = columns_size * static_cast<size_t>(compared_bits_ + 1);
  const auto rounded = [](size_t bytes) { return (bytes + 63) / 64 * 64; };
  const size_t flip_bytes = rounded(columns_size * byte_stride_);
  const size_t distance_bytes = rounded(distance_count);
  const size_t flips = rounded(flip_count * sizeof(uint32_t));
  const size_t size = flip_bytes + distance_bytes + flips + distance_count * sizeof(uint32_t);
  storage_ = StoragePool::Get().Take(size, reserved_);
  // Zeroed by the thread that uses the counters: fresh pages get faulted in
  // by one write each instead of a read of the zero page and a copy.
  std::memset(storage_.get(), 0, size);
  uint8_t* at = storage_.get();
  flip_bytes_ = {at, columns_size * byte_stride_};
  distance_bytes_ = {at + flip_bytes, distance_count};
  flips_ = {reinterpret_cast<uint32_t*>(at + flip_bytes + distance_bytes), flip_count};
  distances_ = {reinterpret_cast<uint32_t*>(at + flip_bytes + distance_bytes + flips),
                distance_count};
}

ColumnCounters::~ColumnCounters() {
  StoragePool::Get().Give(std::move(storage_), reserved_);
}

void ColumnCounters::Free::operator()(uint8_t* storage) const noexcept {
  std::free(storage);
}

void ColumnCounters::AddTrial(int32_t column, const uint32_t* diff, int32_t words) {
  const auto c = static_cast<size_t>(column);
  uint8_t* counters = flip_bytes_.data() + c * byte_stride_;
  int32_t distance = 0;
#if AVALANCHE_COUNTERS_AVX2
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

void ColumnCounters::AddUnchanged(int32_t column) {
  ++distance_bytes_[static_cast<size_t>(column) * static_cast<size_t>(compared_bits_ + 1)];
}

void ColumnCounters::AddSingleBit(int32_t column, int32_t bit) {
  const auto c = static_cast<size_t>(column);
  ++flip_bytes_[c * byte_stride_ + static_cast<size_t>(bit)];
  ++distance_bytes_[c * static_cast<size_t>(compared_bits_ + 1) + 1];
}

void ColumnCounters::EndPair() {
  if (++pairs_since_flush_ == kPairsPerFlush) Flush();
}

void ColumnCounters::Flush() {
  pairs_since_flush_ = 0;
  const auto bits = static_cast<size_t>(compared_bits_);
  uint32_t highest = 0;
  for (size_t c = 0; bits > 0 && c < static_cast<size_t>(columns_); ++c) {
    uint8_t* bytes = &flip_bytes_[c * byte_stride_];
    uint32_t* wide = &flips_[c * bits];
    for (size_t b = 0; b < bits; ++b) {
      wide[b] += bytes[b];
      highest = std::max(highest, wide[b]);
    }
    std::fill_n(bytes, bits, uint8_t{0});
  }
  for (size_t i = 0; i < distances_.size(); ++i) {
    distances_[i] += distance_bytes_[i];
    highest = std::max(highest, distances_[i]);
  }
  std::fill(distance_bytes_.begin(), distance_bytes_.end(), uint8_t{0});
  // A flush adds at most 255 to a counter, so no counter wraps before this
  // sees it past the limit.
  if (highest > limit_) throw IntOverflowError();
}

void ColumnCounters::Add(const ColumnCounters& other, int32_t first_column, int32_t end_column) {
  if (other.columns_ != columns_ || other.compared_bits_ != compared_bits_) throw RangeError();
  RangeChecked(first_column, 0, columns_);
  RangeChecked(end_column, first_column, columns_);
  const auto add = [&](std::span<uint32_t> into, std::span<const uint32_t> from,
                       size_t per_column) {
    const size_t end = static_cast<size_t>(end_column) * per_column;
    for (size_t i = static_cast<size_t>(first_column) * per_column; i < end; ++i) {
      const uint64_t sum = uint64_t{into[i]} + from[i];
      if (sum > limit_) throw IntOverflowError();
      into[i] = static_cast<uint32_t>(sum);
    }
  };
  add(flips_, other.flips_, static_cast<size_t>(compared_bits_));
  add(distances_, other.distances_, static_cast<size_t>(compared_bits_ + 1));
}

uint32_t ColumnCounters::Flips(int32_t column, int32_t bit) const {
  return flips_[static_cast<size_t>(column) * static_cast<size_t>(compared_bits_) +
                static_cast<size_t>(bit)];
}

uint32_t ColumnCounters::Distances(int32_t column, int32_t distance) const {
  return distances_[static_cast<size_t>(column) * static_cast<size_t>(compared_bits_ + 1) +
                    static_cast<size_t>(distance)];
}

}  // namespace avalanche
