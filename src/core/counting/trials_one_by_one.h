// The trials of one (block, key) pair, one encryption each, for the counters
// of encryptions that have no faster form: any BlockEncryptor, and primitive
// libraries.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>

#include "core/counting/bits.h"
#include "core/counting/column_counters.h"
#include "core/counting/pair_counter_shape.h"

namespace avalanche {

// Counts the reference and every trial of one pair: the block's bits first,
// then the key's, each trial against the reference in column (bit - 1), then
// closes the pair. plain and key hold the pair's block and key, zero past
// their lengths, in buffers of Buffer (a byte array of at least 64 bytes).
// set_key(const Buffer&) makes a key the one that encrypt(Buffer&) encrypts a
// block under in place; set_key is called once for the pair's own key and
// once for each key trial's. Only the compared bytes count (ComparedBits):
// whatever the encryption leaves in the rest of the buffer is ignored.
template <typename Buffer, typename SetKey, typename Encrypt>
void CountTrialsOneByOne(const PairShape& shape, const Buffer& plain, const Buffer& key,
                         SetKey&& set_key, Encrypt&& encrypt, ColumnCounters& counters) {
  static_assert(sizeof(Buffer) >= 64);
  const auto words = static_cast<size_t>((shape.compared_bits + 31) / 32);
  const auto bytes = static_cast<size_t>(shape.compared_bits / 8);
  // Bytes 4w .. 4w + 3 of the compared ones, byte 4w lowest, as the column
  // counters number the bits.
  const auto load = [bytes](const Buffer& buffer, std::array<uint32_t, 16>& into) {
    into.fill(0);
    for (size_t p = 0; p < bytes; ++p) into[p / 4] |= uint32_t{buffer[p]} << (8 * (p % 4));
  };
  std::array<uint32_t, 16> reference{};
  std::array<uint32_t, 16> trial_words{};
  const auto count = [&](int32_t column, const Buffer& trial) {
    load(trial, trial_words);
    for (size_t w = 0; w < words; ++w) trial_words[w] ^= reference[w];
    counters.AddTrial(column, trial_words.data(), static_cast<int32_t>(words));
  };

  set_key(key);
  Buffer output = plain;
  encrypt(output);
  load(output, reference);
  for (int32_t bit = 0; bit < shape.block_bits; ++bit) {
    output = plain;
    FlipBit(output, bit + 1);
    encrypt(output);
    count(bit, output);
  }
  for (int32_t bit = 0; bit < shape.key_bits; ++bit) {
    Buffer flipped = key;
    FlipBit(flipped, bit + 1);
    set_key(flipped);
    output = plain;
    encrypt(output);
    count(shape.block_bits + bit, output);
  }
  counters.EndPair();
}

}  // namespace avalanche
