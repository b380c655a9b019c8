#include "core/primitives/encrypt_block.h"

#include <algorithm>

#include "core/common/errors.h"
#include "core/primitives/serpent/serpent.h"
#include "core/primitives/simple/simple_primitives.h"
#include "core/primitives/skipjack2/skipjack2.h"

namespace avalanche {
namespace {

constexpr char AsciiLower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](char x, char y) { return AsciiLower(x) == AsciiLower(y); });
}

uint16_t Word(const TWorkBuf& buffer) {
  return static_cast<uint16_t>(buffer[0] << 8U | buffer[1]);
}

}  // namespace

std::optional<Primitive> PrimitiveFromName(std::string_view name) {
  for (int i = 0; i < kPrimitiveCount; ++i) {
    if (EqualsIgnoringCase(name, kPrimitiveNames[static_cast<size_t>(i)])) {
      return static_cast<Primitive>(i);
    }
  }
  return std::nullopt;
}

std::string_view PrimitiveName(Primitive primitive) {
  const int index = static_cast<int>(primitive);
  return index < 0 ? std::string_view{} : kPrimitiveNames.at(static_cast<size_t>(index));
}

Primitive PrimitiveFromIndex(int index) {
  if (index < -1 || index >= kPrimitiveCount) throw RangeError();
  return static_cast<Primitive>(index);
}

DefaultLengths DefaultLengthsFor(Primitive primitive) {
  return primitive == Primitive::kSerpentFull ? DefaultLengths{128, 256} : DefaultLengths{16, 16};
}

void EncryptBlockReentrant(Primitive primitive, TWorkBuf& block, const TWorkBuf& key,
                           uint8_t rounds) {
  if (primitive != Primitive::kSerpentFull) {
    EncryptBlock(primitive, block, key, rounds);
    return;
  }
  SerpentEncryptBlock(block, key, rounds);
}

void EncryptBlock(Primitive primitive, TWorkBuf& block, const TWorkBuf& key, uint8_t rounds) {
  uint16_t (*encrypt16)(uint16_t, uint16_t, uint8_t) = nullptr;
  switch (primitive) {
    case Primitive::kSerpentFull:
      SerpentSetKey(key);
      SerpentEncrypt(block, rounds);
      return;
    case Primitive::kNone:
      return;
    case Primitive::kIdea:
      encrypt16 = IdeaEncrypt16;
      break;
    case Primitive::kSkipJackTable:
      encrypt16 = SkipJackEncrypt16;
      break;
    case Primitive::kRc5:
      encrypt16 = Rc5Encrypt16;
      break;
    case Primitive::kGost:
      encrypt16 = GostEncrypt16;
      break;
    case Primitive::kSkipJack2:
      encrypt16 = [](uint16_t b, uint16_t k, uint8_t r) { return SkipJack2Encrypt16(b, k, r); };
      break;
  }
  if (encrypt16 == nullptr) throw RangeError();
  const uint16_t result = encrypt16(Word(block), Word(key), rounds);
  block[0] = static_cast<uint8_t>(result >> 8U);
  block[1] = static_cast<uint8_t>(result & 0xFFU);
}

}  // namespace avalanche
