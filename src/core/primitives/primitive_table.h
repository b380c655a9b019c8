// The built-in primitives, one entry each, in the order of the list the user
// picks from. An entry holds what a primitive library describes of itself
// (include/avalanche/primitive.h) in the form the bench works with: the
// item text, the lengths and rounds a run takes unless told otherwise, the
// encryption of one block, the fast pair counter, and a known answer.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "core/common/cpu.h"
#include "core/common/work_buf.h"
#include "core/primitives/encrypt_block.h"

namespace avalanche {

class PairCounter;
struct RunSettings;

// One encryption the primitive is known to give: block and key in hex, byte 0
// first, at the entry's default lengths, and the encrypted block likewise.
struct KnownAnswer {
  std::string_view block;
  std::string_view key;
  uint8_t rounds;
  std::string_view encrypted;
};

struct BuiltInPrimitive {
  std::string_view name;  // the item text, shown in reports, JSON and pictures
  int32_t default_block_bits;
  int32_t default_key_bits;
  int32_t max_rounds;  // a run takes 1 to max_rounds rounds, within 1..128
  int32_t default_rounds;
  // Encrypts block in place under key for `rounds` (0 to 255) rounds,
  // touching no byte past those the primitive reads; safe to call from
  // several threads at once, and depends on its arguments alone (see
  // BlockEncryptor).
  void (*encrypt)(TWorkBuf& block, const TWorkBuf& key, uint8_t rounds);
  // The fastest counter of the primitive's pairs under params, which
  // PairCountingSupports accepts, running the code written for isa; it counts
  // what counting the trials of `encrypt` one by one counts.
  std::unique_ptr<PairCounter> (*make_pair_counter)(const RunSettings& params, Isa isa);
  KnownAnswer known_answer;
};

// Every built-in primitive: entry i is item i of the list, Primitive value i.
std::span<const BuiltInPrimitive> BuiltInPrimitives();

// The entry of primitive; RangeError for kNone or a value outside the list.
const BuiltInPrimitive& BuiltInPrimitiveOf(Primitive primitive);

}  // namespace avalanche
