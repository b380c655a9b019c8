#include "core/primitives/primitive_table.h"

#include <iterator>

#include "core/common/checked.h"
#include "core/common/errors.h"
#include "core/primitives/serpent/serpent.h"
#include "core/primitives/serpent/serpent_rounds.h"
#include "core/primitives/simple/simple_lanes.h"
#include "core/primitives/simple/simple_primitives.h"
#include "core/primitives/simple/simple_round_outputs.h"
#include "core/primitives/simple/skipjack_gost_lanes.h"
#include "core/primitives/skipjack2/skipjack2.h"
#include "core/primitives/skipjack2/skipjack2_lanes.h"
#include "core/primitives/skipjack2/skipjack2_round_outputs.h"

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

// The same for every round count first .. last from one encryption.
template <Word16EachRound EachRound>
void EncryptWord16EachRound(const TWorkBuf& block, const TWorkBuf& key, uint8_t first, uint8_t last,
                            std::span<TWorkBuf> outputs) {
  RangeChecked(first, uint8_t{0}, last);
  if (outputs.size() < static_cast<size_t>(last - first + 1)) throw RangeError();
  const auto word = [](const TWorkBuf& buffer) {
    return static_cast<uint16_t>(buffer[0] << 8U | buffer[1]);
  };
  std::array<uint16_t, 256> results{};
  const uint16_t block_word = word(block);
  const uint16_t key_word = word(key);
  EachRound(&block_word, &key_word, 1, first, last, results.data());
  for (size_t i = 0; i <= static_cast<size_t>(last - first); ++i) {
    outputs[i] = block;
    outputs[i][0] = static_cast<uint8_t>(results[i] >> 8U);
    outputs[i][1] = static_cast<uint8_t>(results[i] & 0xFFU);
  }
}

// A 16-bit primitive: 16-bit blocks and keys unless told otherwise, 1 to 128
// rounds, 1 by default. Lanes is its batch form (the scalar loop when it has
// none).
template <Word16Encryptor Encrypt, Word16Lanes Lanes = Word16LanesOfScalar<Encrypt>>
constexpr BuiltInPrimitive Word16Primitive(std::string_view name, KnownAnswer known_answer) {
  return {.name = name,
          .default_block_bits = 16,
          .default_key_bits = 16,
          .max_rounds = 128,
          .default_rounds = 1,
          .encrypt = EncryptWord16Block<Encrypt>,
          .known_answer = known_answer,
          .fast_forms = FastForms::kWord16,
          .word16 = {.encrypt = Encrypt, .lanes = Lanes}};
}

// The same for one that applies one round `rounds` times under the same key,
// so that its output after each round count is the state after that many
// rounds (EachRound) and round sweeps count in one pass.
template <Word16Encryptor Encrypt, Word16Lanes Lanes, Word16EachRound EachRound>
constexpr BuiltInPrimitive Word16SweptPrimitive(std::string_view name, KnownAnswer known_answer) {
  BuiltInPrimitive entry = Word16Primitive<Encrypt, Lanes>(name, known_answer);
  entry.word16.each_round = EachRound;
  entry.word16.rounds_iterate = true;
  entry.encrypt_each_round = EncryptWord16EachRound<EachRound>;
  return entry;
}

// The order is the list's: a primitive's index is part of the command line
// (--primitive 0-5) and of the window's list.
constexpr BuiltInPrimitive kBuiltInPrimitives[] = {
    Word16SweptPrimitive<IdeaEncrypt16, IdeaEncrypt16Lanes, IdeaEncrypt16EachRound>(
        "IDEA", {"1234", "5678", 3, "907f"}),
    Word16SweptPrimitive<SkipJackEncrypt16, SkipJackEncrypt16Lanes, SkipJackEncrypt16EachRound>(
        "SkipJack(Table)", {"1234", "5678", 3, "3a2c"}),
    Word16SweptPrimitive<Rc5Encrypt16, Rc5Encrypt16Lanes, Rc5Encrypt16EachRound>(
        "RC5", {"1234", "5678", 3, "e55c"}),
    Word16SweptPrimitive<GostEncrypt16, GostEncrypt16Lanes, GostEncrypt16EachRound>(
        "GOST", {"1234", "5678", 3, "e695"}),
    {.name = "Serpent(full)",
     .default_block_bits = 128,
     .default_key_bits = 256,
     .max_rounds = 128,
     .default_rounds = 1,
     .encrypt = SerpentEncryptBlock,
     .known_answer = {"000102030405060708090a0b0c0d0e0f",
                      "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f", 32,
                      "6aaa413bbff7d109e7d8aefd24dce17d"},
     .fast_forms = FastForms::kSerpent,
     .word16 = {},
     .encrypt_each_round = SerpentEncryptEachRound,
     .same_output_from = serpent::kSameOutputFrom},
    // On the program's PermTable, drawn when the program is built.
    Word16SweptPrimitive<SkipJack2Encrypt16, SkipJack2Encrypt16Lanes, SkipJack2Encrypt16EachRound>(
        "SkipJack2", {"1234", "5678", 3, "adef"}),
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
