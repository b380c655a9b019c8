// The one entry through which the program encrypts: a block buffer in place,
// under a key buffer, with the primitive chosen by its index.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/common/work_buf.h"

namespace avalanche {

// Index of a primitive in the list the user picks from; -1 is "none chosen".
// The list is the table of built-in primitives (primitive_table.h); these
// are names for its entries, in its order.
enum class Primitive : int {
  kNone = -1,
  kIdea = 0,
  kSkipJackTable = 1,
  kRc5 = 2,
  kGost = 3,
  kSerpentFull = 4,
  kSkipJack2 = 5,
};

// The number of items in the list.
int PrimitiveCount();

// The primitive whose item text equals name, ignoring ASCII case.
std::optional<Primitive> PrimitiveFromName(std::string_view name);

// The item text of primitive; "" for kNone.
std::string_view PrimitiveName(Primitive primitive);

// The primitive for a list index from -1 to PrimitiveCount() - 1; RangeError
// otherwise.
Primitive PrimitiveFromIndex(int index);

// The block and key lengths in bits that picking primitive sets (its
// entry's defaults); 16 and 16 for kNone.
struct DefaultLengths {
  int block_bits;
  int key_bits;
};
DefaultLengths DefaultLengthsFor(Primitive primitive);

// Encrypts block in place under key for `rounds` rounds, through the
// primitive's entry, but "Serpent(full)" in two steps, as the program always
// has: SerpentSetKey, then SerpentEncrypt on SubKeys. Only the bytes the
// primitive reads are rewritten ("Serpent(full)": block bytes 0..15 under key
// bytes 0..31; the 16-bit primitives: block bytes 0 and 1 under key bytes 0
// and 1); kNone leaves the block unchanged.
// Not safe to call from two threads at once: "Serpent(full)" keeps the
// round keys of its last key in SubKeys.
void EncryptBlock(Primitive primitive, TWorkBuf& block, const TWorkBuf& key, uint8_t rounds);

// The same encryption, safe to call from several threads at once: the
// entry's, which keeps nothing between calls ("Serpent(full)" works out its
// round keys for the call, and SkipJack2 only reads PermTable).
void EncryptBlockReentrant(Primitive primitive, TWorkBuf& block, const TWorkBuf& key,
                           uint8_t rounds);

}  // namespace avalanche
