// Memory on a boundary: std::aligned_alloc, which the Windows C run-time
// lacks, and _aligned_malloc there. What one returns only the matching
// AlignedFree may free.
#pragma once

#include <cstddef>
#include <cstdlib>

#if defined(_WIN32)
#include <malloc.h>
#endif

namespace avalanche::platform {

// size bytes on an alignment boundary (a power of two; size a multiple of
// it); null when there is no room.
inline void* AlignedAlloc(size_t alignment, size_t size) noexcept {
#if defined(_WIN32)
  return ::_aligned_malloc(size, alignment);
#else
  return std::aligned_alloc(alignment, size);
#endif
}

inline void AlignedFree(void* memory) noexcept {
#if defined(_WIN32)
  ::_aligned_free(memory);
#else
  std::free(memory);
#endif
}

}  // namespace avalanche::platform
