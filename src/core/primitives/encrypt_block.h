// The one entry through which the bench encrypts: a block buffer in place,
// under a key buffer, with the primitive chosen by its index.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "core/common/work_buf.h"

namespace avalanche {

// Index of a primitive in the list the user picks from; -1 is "none chosen".
enum class Primitive : int {
  kNone = -1,
  kIdea = 0,
  kSkipJackTable = 1,
  kRc5 = 2,
  kGost = 3,
  kSerpentFull = 4,
  kSkipJack2 = 5,
};

inline constexpr int kPrimitiveCount = 6;

// The list's item texts, in index order.
inline constexpr std::array<std::string_view, kPrimitiveCount> kPrimitiveNames = {
    "IDEA", "SkipJack(Table)", "RC5", "GOST", "Serpent(full)", "SkipJack2"};

// The primitive whose item text equals name, ignoring ASCII case.
std::optional<Primitive> PrimitiveFromName(std::string_view name);

// The item text of primitive; "" for kNone.
std::string_view PrimitiveName(Primitive primitive);

// The primitive for a list index from -1 to 5; RangeError otherwise.
Primitive PrimitiveFromIndex(int index);

// The block and key lengths in bits that picking primitive sets:
// 128 and 256 for "Serpent(full)", 16 and 16 for every other one.
struct DefaultLengths {
  int block_bits;
  int key_bits;
};
DefaultLengths DefaultLengthsFor(Primitive primitive);

// Encrypts block in place under key for `rounds` rounds.
// "Serpent(full)" reads block bytes 0..15 and key bytes 0..31 and rewrites block
// bytes 0..15. Every other primitive reads the block word byte0 * 256 + byte1
// and the key word likewise and rewrites block bytes 0 and 1. kNone leaves the
// block unchanged. Nothing else of either buffer is touched.
// Not safe to call from two threads at once: "Serpent(full)" keeps the
// round keys of its last key in SubKeys.
void EncryptBlock(Primitive primitive, TWorkBuf& block, const TWorkBuf& key, uint8_t rounds);

// The same encryption, safe to call from several threads at once: it keeps
// nothing between calls ("Serpent(full)" works out its round keys for the
// call, and SkipJack2 only reads PermTable, which must be built first).
void EncryptBlockReentrant(Primitive primitive, TWorkBuf& block, const TWorkBuf& key,
                           uint8_t rounds);

}  // namespace avalanche
