#include "core/common/zeroed_array.h"

#include <cstdint>
#include <cstdlib>
#include <utility>

#include "core/common/errors.h"

#if defined(__unix__)
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace avalanche {

namespace {

constexpr size_t kMappedFrom = size_t{256} << 10;

#if defined(__unix__)
constexpr size_t kHugePage = size_t{2} << 20;

// `size` bytes of fresh zero pages. From 1 MiB on they are asked for as 2 MiB
// pages, placed on a 2 MiB boundary: a counting writes all over them from
// many threads at once, and then the page faults of 4 KiB pages, which take
// a lock of the process's page tables, cost more than the counting itself.
// mapped_length is set to the length mapped, which Release gives back.
void* MapZeroed(size_t size, size_t& mapped_length) {
#if defined(MADV_HUGEPAGE)
  const bool huge = size >= kHugePage / 2;
#else
  const bool huge = false;
#endif
  if (size > static_cast<size_t>(-1) - 2 * kHugePage) throw OutOfMemoryError();
  // Whole 2 MiB pages, and room to move their start to a boundary.
  const size_t kept = huge ? (size + kHugePage - 1) & ~(kHugePage - 1) : size;
  const size_t asked = huge ? kept + kHugePage : size;
  void* mapped = mmap(nullptr, asked, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) throw OutOfMemoryError();
  mapped_length = asked;
  if (!huge) return mapped;
  // Keep the 2 MiB aligned part and give the rest back.
  const auto start = reinterpret_cast<uintptr_t>(mapped);
  const uintptr_t aligned = (start + kHugePage - 1) & ~(kHugePage - 1);
  const size_t head = aligned - start;
  if (head > 0) munmap(mapped, head);
  if (asked - head > kept) munmap(reinterpret_cast<void*>(aligned + kept), asked - head - kept);
#if defined(MADV_HUGEPAGE)
  madvise(reinterpret_cast<void*>(aligned), kept, MADV_HUGEPAGE);
#endif
  mapped_length = kept;
  return reinterpret_cast<void*>(aligned);
}
#endif

}  // namespace

size_t ZeroedBytes::MappedSize(size_t size) {
#if defined(__unix__)
  if (size >= kMappedFrom) {
#if defined(MADV_HUGEPAGE)
    if (size >= kHugePage / 2) return (size + kHugePage - 1) & ~(kHugePage - 1);
#endif
    const auto page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    return (size + page - 1) / page * page;
  }
#endif
  return size;
}

ZeroedBytes::ZeroedBytes(size_t size) : size_(size) {
  if (size == 0) return;
#if defined(__unix__)
  if (size >= kMappedFrom) {
    data_ = MapZeroed(size, mapped_);
    return;
  }
#endif
  data_ = std::calloc(size, 1);
  if (data_ == nullptr) throw OutOfMemoryError();
}

ZeroedBytes::ZeroedBytes(ZeroedBytes&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      mapped_(std::exchange(other.mapped_, 0)) {}

ZeroedBytes& ZeroedBytes::operator=(ZeroedBytes&& other) noexcept {
  if (this != &other) {
    Release();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    mapped_ = std::exchange(other.mapped_, 0);
  }
  return *this;
}

ZeroedBytes::~ZeroedBytes() {
  Release();
}

void ZeroedBytes::Release() noexcept {
#if defined(__unix__)
  if (mapped_ > 0) {
    munmap(data_, mapped_);
    data_ = nullptr;
    mapped_ = 0;
    return;
  }
#endif
  std::free(data_);
  data_ = nullptr;
}

}  // namespace avalanche
