/*
 * Turns list indexes and item texts into Primitive values and passes block encryption on to the
 * matching table entry. The lookups read BuiltInPrimitives, so the list's size, names and lengths
 * follow the table. EncryptBlock hands on to EncryptBlockReentrant except for kSerpentFull, whose
 * two steps share SubKeys.
 */
#include "core/primitives/encrypt_block.h"

#include <algorithm>

#include "core/common/errors.h"
#include "core/primitives/primitive_table.h"
#include "core/primitives/serpent/serpent.h"

namespace avalanche {
namespace {

constexpr char AsciiLower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  // The four-iterator form compares lengths too, so "SkipJack" does not match "SkipJack2".
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](char x, char y) { return AsciiLower(x) == AsciiLower(y); });
}

}  // namespace

int PrimitiveCount() {
  return static_cast<int>(BuiltInPrimitives().size());
}

std::optional<Primitive> PrimitiveFromName(std::string_view name) {
  for (int i = 0; i < PrimitiveCount(); ++i) {
    if (EqualsIgnoringCase(name, BuiltInPrimitives()[static_cast<size_t>(i)].name)) {
      return static_cast<Primitive>(i);
    }
  }
  return std::nullopt;
}

std::string_view PrimitiveName(Primitive primitive) {
  return static_cast<int>(primitive) < 0 ? std::string_view{} : BuiltInPrimitiveOf(primitive).name;
}

Primitive PrimitiveFromIndex(int index) {
  // -1 passes and becomes kNone; with the table's six entries, -2 and 6 throw.
  if (index < -1 || index >= PrimitiveCount()) throw RangeError();
  return static_cast<Primitive>(index);
}

DefaultLengths DefaultLengthsFor(Primitive primitive) {
  if (primitive == Primitive::kNone) return {16, 16};
  const BuiltInPrimitive& entry = BuiltInPrimitiveOf(primitive);
  return {entry.default_block_bits, entry.default_key_bits};
}

void EncryptBlockReentrant(Primitive primitive, TWorkBuf& block, const TWorkBuf& key,
                           uint8_t rounds) {
  if (primitive == Primitive::kNone) return;
  BuiltInPrimitiveOf(primitive).encrypt(block, key, rounds);
}

void EncryptBlock(Primitive primitive, TWorkBuf& block, const TWorkBuf& key, uint8_t rounds) {
  if (primitive == Primitive::kSerpentFull) {
    // The key must come first: SerpentEncrypt works on the round keys this call leaves in SubKeys.
    SerpentSetKey(key);
    SerpentEncrypt(block, rounds);
    return;
  }
  EncryptBlockReentrant(primitive, block, key, rounds);
}

}  // namespace avalanche
