#include "core/primitives/primitive_table.h"

#include <iterator>

#include "core/common/errors.h"
#include "core/counting/word16_pair_counter.h"
#include "core/primitives/serpent/serpent.h"
#include "core/primitives/serpent/serpent_pair_counter.h"
#include "core/primitives/simple/simple_primitives.h"
#include "core/primitives/skipjack2/skipjack2.h"

namespace avalanche {
namespace {

// The one-block entry of a 16-bit primitive: the block word is byte 0 * 256
// + byte 1, the key word likewise, and the output replaces bytes 0 and 1.
template <Word16Encryptor Encrypt>
void EncryptWord16Block(TWorkBuf& block, const TWorkBuf& key, uint8_t rounds) {
  const auto word = [](const TWorkBuf& buffer) {
    return static_cast<uint16_t>(buffer[0] << 8U | buffer[1]);
  };
  const uint16_t result = Encrypt(word(block), word(key), rounds);
  block[0] = static_cast<uint8_t>(result >> 8U);
  block[1] = static_cast<uint8_t>(result & 0xFFU);
}

// A 16-bit primitive: 16-bit blocks and keys unless told otherwise, 1 to 128
// rounds, 1 by default.
template <Word16Encryptor Encrypt>
constexpr BuiltInPrimitive Word16Primitive(std::string_view name, KnownAnswer known_answer) {
  return {.name = name,
          .default_block_bits = 16,
          .default_key_bits = 16,
          .max_rounds = 128,
          .default_rounds = 1,
          .encrypt = EncryptWord16Block<Encrypt>,
          .make_pair_counter = MakeWord16PairCounter<Encrypt>,
          .known_answer = known_answer};
}

// The order is the list's: a primitive's index is part of the command line
// (--primitive 0-5) and of the window's list.
constexpr BuiltInPrimitive kBuiltInPrimitives[] = {
    Word16Primitive<IdeaEncrypt16>("IDEA", {"1234", "5678", 3, "907f"}),
    Word16Primitive<SkipJackEncrypt16>("SkipJack(Table)", {"1234", "5678", 3, "3a2c"}),
    Word16Primitive<Rc5Encrypt16>("RC5", {"1234", "5678", 3, "e55c"}),
    Word16Primitive<GostEncrypt16>("GOST", {"1234", "5678", 3, "e695"}),
    {.name = "Serpent(full)",
     .default_block_bits = 128,
     .default_key_bits = 256,
     .max_rounds = 128,
     .default_rounds = 1,
     .encrypt = SerpentEncryptBlock,
     .make_pair_counter = MakeSerpentPairCounter,
     .known_answer = {"000102030405060708090a0b0c0d0e0f",
                      "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f", 32,
                      "6aaa413bbff7d109e7d8aefd24dce17d"}},
    // On the program's PermTable, drawn when the program is built.
    Word16Primitive<SkipJack2Encrypt16>("SkipJack2", {"1234", "5678", 3, "adef"}),
};

}  // namespace

std::span<const BuiltInPrimitive> BuiltInPrimitives() {
  return kBuiltInPrimitives;
}

const BuiltInPrimitive& BuiltInPrimitiveOf(Primitive primitive) {
  const int index = static_cast<int>(primitive);
  if (index < 0 || index >= static_cast<int>(std::size(kBuiltInPrimitives))) throw RangeError();
  return kBuiltInPrimitives[index];
}

}  // namespace avalanche
