// The built-in primitives, one entry each, in the order of the list the user
// picks from. An entry holds what a primitive library describes of itself
// (include/avalanche/primitive.h) in the form the program works with: the
// item text, the lengths and rounds a run takes unless told otherwise, the
// encryption of one block, a known answer, and the faster forms the primitive
// offers. The entries know nothing of the measurement: the counting reads
// their forms.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "core/common/cpu.h"
#include "core/common/work_buf.h"
#include "core/primitives/encrypt_block.h"
#include "core/primitives/word16_lanes.h"

namespace avalanche {

// One encryption the primitive is known to give: block and key in hex, byte 0
// first, at the entry's default lengths, and the encrypted block likewise.
struct KnownAnswer {
  std::string_view block;
  std::string_view key;
  uint8_t rounds;
  std::string_view encrypted;
};

// What a primitive offers beyond the encryption of one block, for the
// counting to use where it has code for it (see MakePairCounter).
enum class FastForms {
  kNone,     // the one-block encryption alone
  kWord16,   // a 16-bit primitive: BuiltInPrimitive::word16
  kSerpent,  // "Serpent(full)": serpent/serpent_fast.h and serpent_rounds.h
};

// The forms of a 16-bit primitive (FastForms::kWord16), on the words of
// word16_lanes.h: the primitive reads the first 16 bits of the block and of
// the key, and its output replaces them.
struct Word16Forms {
  Word16Encryptor encrypt = nullptr;
  Word16Lanes lanes = nullptr;
  // Every round count's output of a range from one encryption, behind the
  // entry's encrypt_each_round; null without one.
  Word16EachRound each_round = nullptr;
  // The encryption applies one round `rounds` times under the same key, so
  // that encrypt(x, k, r + 1) = encrypt(encrypt(x, k, r), k, 1): round
  // sweeps count in one pass through the batch form.
  bool rounds_iterate = false;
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
  KnownAnswer known_answer;
  FastForms fast_forms = FastForms::kNone;
  Word16Forms word16;  // with FastForms::kWord16
  // For round sweeps, where the primitive's structure lets one encryption
  // give the output of every round count up to its own (null otherwise: a
  // sweep then counts each round count on its own). outputs[i] becomes
  // block encrypted under key for first + i rounds, what `encrypt` gives, for
  // every count first .. last (0 <= first <= last <= 255; RangeError
  // otherwise, or when outputs holds fewer).
  void (*encrypt_each_round)(const TWorkBuf& block, const TWorkBuf& key, uint8_t first,
                             uint8_t last, std::span<TWorkBuf> outputs) = nullptr;
  // Every round count from this one on gives the output of this one (256:
  // no count does), so a sweep counts no further.
  int32_t same_output_from = 256;
};

// Every built-in primitive: entry i is item i of the list, Primitive value i.
std::span<const BuiltInPrimitive> BuiltInPrimitives();

// The entry of primitive; RangeError for kNone or a value outside the list.
const BuiltInPrimitive& BuiltInPrimitiveOf(Primitive primitive);

}  // namespace avalanche
