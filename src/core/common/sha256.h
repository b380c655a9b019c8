// SHA-256 (FIPS 180-4), to tell files and inputs apart by their bytes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace avalanche {

// A digest fed piece after piece: the digest of the pieces one after the
// other is the digest of their concatenation.
class Sha256 {
 public:
  Sha256();

  void Update(const void* bytes, size_t size);
  void Update(std::string_view bytes) { Update(bytes.data(), bytes.size()); }

  // The digest of everything fed so far; the object is spent after it.
  std::array<uint8_t, 32> Finish();

 private:
  void Compress(const uint8_t* block);

  std::array<uint32_t, 8> state_;
  std::array<uint8_t, 64> pending_{};
  size_t pending_size_ = 0;
  uint64_t total_bytes_ = 0;
};

// The digest in 64 lowercase hexadecimal digits.
std::string Sha256Hex(const std::array<uint8_t, 32>& digest);

// Sha256Hex of bytes.
std::string Sha256Hex(std::string_view bytes);

// Sha256Hex of the bytes of the file at path, read in pieces from its start
// to its end; its InOutError when it cannot be opened or read.
std::string Sha256HexOfFile(const std::string& path);

}  // namespace avalanche
