// Large counter arrays that start at zero without being written: the pages
// come zeroed from the system and are mapped by the thread that first writes
// each of them, so making an array costs next to nothing on the thread that
// makes it, and the counting threads share the cost of faulting it in.
#pragma once

#include <cstddef>
#include <type_traits>

#include "core/common/errors.h"

namespace avalanche {

// The zeroed bytes behind ZeroedArray. Below 256 KiB they come from calloc;
// from there on from the system directly (on POSIX), because the allocator
// may serve a large calloc from memory that it clears itself once a large
// block has been freed.
class ZeroedBytes {
 public:
  ZeroedBytes() = default;
  // `size` bytes, all zero; OutOfMemoryError when there is no room.
  explicit ZeroedBytes(size_t size);
  ZeroedBytes(const ZeroedBytes&) = delete;
  ZeroedBytes& operator=(const ZeroedBytes&) = delete;
  // A moved-from ZeroedBytes holds nothing.
  ZeroedBytes(ZeroedBytes&& other) noexcept;
  ZeroedBytes& operator=(ZeroedBytes&& other) noexcept;
  ~ZeroedBytes();

  void* Data() const { return data_; }
  size_t Size() const { return size_; }

  // The address space that ZeroedBytes(size) takes (its pages are whole).
  static size_t MappedSize(size_t size);

 private:
  void Release() noexcept;
  void* data_ = nullptr;
  size_t size_ = 0;
  size_t mapped_ = 0;  // the length mapped from the system; 0 for calloc's
};

// `size` zero elements of T (an arithmetic type); not copyable.
template <class T>
class ZeroedArray {
  static_assert(std::is_arithmetic_v<T>);

 public:
  ZeroedArray() = default;
  // OutOfMemoryError when there is no room (or the size in bytes overflows).
  explicit ZeroedArray(size_t size) : bytes_(SizeInBytes(size)) {}

  T* data() { return static_cast<T*>(bytes_.Data()); }
  const T* data() const { return static_cast<const T*>(bytes_.Data()); }
  size_t size() const { return bytes_.Size() / sizeof(T); }
  T* begin() { return data(); }
  T* end() { return data() + size(); }
  const T* begin() const { return data(); }
  const T* end() const { return data() + size(); }
  T& operator[](size_t i) { return data()[i]; }
  const T& operator[](size_t i) const { return data()[i]; }

 private:
  static size_t SizeInBytes(size_t size);
  ZeroedBytes bytes_;  // a moved-from array is empty
};

template <class T>
size_t ZeroedArray<T>::SizeInBytes(size_t size) {
  if (size > static_cast<size_t>(-1) / sizeof(T)) throw OutOfMemoryError();
  return size * sizeof(T);
}

}  // namespace avalanche
