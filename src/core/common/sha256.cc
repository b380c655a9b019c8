/*
 * Computes SHA-256 over data that arrives in pieces of any size, and writes digests as hex. Update
 * feeds whole 64-byte blocks to Compress, which folds them into state_, and keeps a remainder in
 * pending_ for the next call. Finish pads through Update and so changes the object: call it once,
 * after the last Update.
 */
#include "core/common/sha256.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "core/common/errors.h"
#include "core/common/platform_files.h"

namespace avalanche {
namespace {

constexpr std::array<uint32_t, 64> kRoundConstants = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

// n must lie within 1 to 31, since 0 would make the left shift 32, which is undefined. The calls
// here use 2 to 25.
constexpr uint32_t RotateRight(uint32_t x, int n) {
  return (x >> n) | (x << (32 - n));
}

}  // namespace

Sha256::Sha256()
    : state_{0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
             0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19} {}

void Sha256::Compress(const uint8_t* block) {
  std::array<uint32_t, 64> w{};
  for (size_t i = 0; i < 16; ++i) {
    // Words are read high byte first whatever the machine's own order: 61 62 63 80 becomes
    // 0x61626380.
    w[i] = uint32_t{block[4 * i]} << 24 | uint32_t{block[4 * i + 1]} << 16 |
           uint32_t{block[4 * i + 2]} << 8 | uint32_t{block[4 * i + 3]};
  }
  for (size_t i = 16; i < 64; ++i) {
    const uint32_t s0 = RotateRight(w[i - 15], 7) ^ RotateRight(w[i - 15], 18) ^ (w[i - 15] >> 3);
    const uint32_t s1 = RotateRight(w[i - 2], 17) ^ RotateRight(w[i - 2], 19) ^ (w[i - 2] >> 10);
    w[i] = w[i - 16] + s0 + w[i - 7] + s1;
  }
  // This copies the state, so state_ still holds the old values when the rounds' results are added
  // to it at the end.
  auto [a, b, c, d, e, f, g, h] = state_;
  for (size_t i = 0; i < 64; ++i) {
    const uint32_t s1 = RotateRight(e, 6) ^ RotateRight(e, 11) ^ RotateRight(e, 25);
    const uint32_t choice = (e & f) ^ (~e & g);
    const uint32_t t1 = h + s1 + choice + kRoundConstants[i] + w[i];
    const uint32_t s0 = RotateRight(a, 2) ^ RotateRight(a, 13) ^ RotateRight(a, 22);
    const uint32_t majority = (a & b) ^ (a & c) ^ (b & c);
    const uint32_t t2 = s0 + majority;
    // The shift runs from h down to a so that each variable takes its neighbour's old value;
    // another order would overwrite one too early.
    h = g;
    g = f;
    f = e;
    e = d + t1;
    d = c;
    c = b;
    b = a;
    a = t1 + t2;
  }
  const std::array<uint32_t, 8> added = {a, b, c, d, e, f, g, h};
  for (size_t i = 0; i < 8; ++i) state_[i] += added[i];
}

void Sha256::Update(const void* bytes, size_t size) {
  const auto* in = static_cast<const uint8_t*>(bytes);
  total_bytes_ += size;
  while (size > 0) {
    // Blocks are read straight from the caller's memory only when nothing is pending, or bytes
    // would be hashed out of order. With 10 pending and 100 given, 54 complete a block and 46
    // remain pending.
    if (pending_size_ == 0 && size >= 64) {
      Compress(in);
      in += 64;
      size -= 64;
      continue;
    }
    const size_t taken = std::min(size, 64 - pending_size_);
    std::memcpy(pending_.data() + pending_size_, in, taken);
    pending_size_ += taken;
    in += taken;
    size -= taken;
    if (pending_size_ == 64) {
      Compress(pending_.data());
      pending_size_ = 0;
    }
  }
}

std::array<uint8_t, 32> Sha256::Finish() {
  // Taken before the padding, because Update counts the padding bytes too.
  const uint64_t bits = total_bytes_ * 8;
  const uint8_t one = 0x80;
  Update(&one, 1);
  // Zeros run until 8 bytes of a block are left for the length. With 60 bytes pending after the
  // marker, 4 zeros finish that block and 56 more start the next.
  const uint8_t zero = 0;
  while (pending_size_ != 56) Update(&zero, 1);
  std::array<uint8_t, 8> length{};
  for (size_t i = 0; i < 8; ++i) length[i] = static_cast<uint8_t>(bits >> (56 - 8 * i));
  // These 8 bytes complete the block, so the last Compress runs here and state_ is final.
  Update(length.data(), length.size());
  std::array<uint8_t, 32> digest{};
  for (size_t i = 0; i < 32; ++i) {
    // Each word gives its high byte first: byte 5 is state_[1] shifted right by 16.
    digest[i] = static_cast<uint8_t>(state_[i / 4] >> (24 - 8 * (i % 4)));
  }
  return digest;
}

std::string Sha256Hex(const std::array<uint8_t, 32>& digest) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (const uint8_t byte : digest) {
    hex += kDigits[byte >> 4];
    hex += kDigits[byte & 15];
  }
  return hex;
}

std::string Sha256Hex(std::string_view bytes) {
  Sha256 sha;
  sha.Update(bytes);
  return Sha256Hex(sha.Finish());
}

std::string Sha256HexOfFile(const std::string& path) {
  const int fd = platform::OpenFile(path, O_RDONLY);
  if (fd < 0) throw InOutError::FromErrno(errno);
  Sha256 sha;
  std::vector<uint8_t> piece(size_t{1} << 16);
  for (;;) {
    const int64_t got = platform::ReadSome(fd, piece.data(), piece.size());
    if (got < 0) {
      // A signal interrupted the read before any data came, so it is simply repeated.
      if (errno == EINTR) continue;
      // Saved because close may overwrite errno before the exception is made.
      const int error = errno;
      ::close(fd);
      throw InOutError::FromErrno(error);
    }
    if (got == 0) break;
    sha.Update(piece.data(), static_cast<size_t>(got));
  }
  ::close(fd);
  return Sha256Hex(sha.Finish());
}

}  // namespace avalanche
