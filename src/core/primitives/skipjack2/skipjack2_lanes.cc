#include "core/primitives/skipjack2/skipjack2_lanes.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "core/primitives/f_table.h"
#include "core/primitives/skipjack2/skipjack2_lanes_kernels.h"

namespace avalanche {
namespace {

using skipjack2_lanes::FoldedRow;

// The end of the run of keys[i]'s value from i on: four keys per comparison.
size_t RunEnd(const uint16_t* keys, size_t i, size_t n) {
  const uint16_t key = keys[i];
  const uint64_t four = uint64_t{key} * 0x0001000100010001U;
  size_t end = i + 1;
  for (; end + 4 <= n; end += 4) {
    uint64_t next;
    std::memcpy(&next, keys + end, sizeof next);
    if (next != four) break;
  }
  while (end < n && keys[end] == key) ++end;
  return end;
}

// kWays encryptions side by side, each a chain of dependent table reads that
// the others' fill in: SkipJack2Encrypt16's round, word by word. Word w
// reads the rows high_row[w] and low_row[w]: the table's rows T[KH] and
// T[KL] whose entries then go through FTable, or with kFolded rows of
// FTable[T[K][x]] (FoldRows) whose entries are final.
template <size_t kWays, bool kFolded>
void EncryptInterleaved(const uint16_t* blocks, const uint8_t* const* high_row,
                        const uint8_t* const* low_row, uint16_t* out, uint8_t rounds) {
  const auto through = [](uint8_t entry) -> unsigned { return kFolded ? entry : FTable[entry]; };
  unsigned high[kWays];
  unsigned low[kWays];
  for (size_t w = 0; w < kWays; ++w) {
    high[w] = blocks[w] >> 8U;
    low[w] = blocks[w] & 0xFFU;
  }
  for (unsigned r = 0; r < rounds; ++r) {
    for (size_t w = 0; w < kWays; ++w) {
      const unsigned a = through(high_row[w][low[w]]) ^ high[w];
      const unsigned b = through(low_row[w][a]) ^ low[w];
      high[w] = b;
      low[w] = a;
    }
  }
  for (size_t w = 0; w < kWays; ++w) out[w] = static_cast<uint16_t>(high[w] << 8U | low[w]);
}

// Encrypts n words with the rows given per word.
template <bool kFolded>
void EncryptWithRows(const uint16_t* blocks, const uint8_t* const* high_row,
                     const uint8_t* const* low_row, uint16_t* out, size_t n, uint8_t rounds) {
  constexpr size_t kWays = 4;
  size_t i = 0;
  for (; i + kWays <= n; i += kWays) {
    EncryptInterleaved<kWays, kFolded>(blocks + i, high_row + i, low_row + i, out + i, rounds);
  }
  for (; i < n; ++i) {
    EncryptInterleaved<1, kFolded>(blocks + i, high_row + i, low_row + i, out + i, rounds);
  }
}

using FoldRowsKernel = void (*)(const TPermTable& table, const uint8_t* rows, size_t count,
                                FoldedRow* folded);

// Words whose keys run too short for the vectors go this many at a time.
constexpr size_t kMixedWords = 32;

// From this many rounds on, the mixed words' rows are folded first, where a
// kernel folds them: each round then reads two tables instead of four.
constexpr unsigned kFewestRoundsToFold = 4;

// Below this many rounds, setting the interleaved words' rows up costs more
// than the overlap of their reads saves (see BM_SkipJack2KeyRuns).
constexpr unsigned kFewestRoundsInterleaved = 4;

void EncryptMixedKeys(const TPermTable& table, FoldRowsKernel fold, const uint16_t* blocks,
                      const uint16_t* keys, uint16_t* out, size_t n, uint8_t rounds) {
  if (rounds < kFewestRoundsInterleaved) {
    for (size_t i = 0; i < n; ++i) out[i] = SkipJack2Encrypt16(table, blocks[i], keys[i], rounds);
    return;
  }
  const uint8_t* high_row[kMixedWords];
  const uint8_t* low_row[kMixedWords];
  const bool folding = fold != nullptr && rounds >= kFewestRoundsToFold;
  for (size_t start = 0; start < n; start += kMixedWords) {
    const size_t count = std::min(kMixedWords, n - start);
    const uint16_t* chunk_keys = keys + start;
    if (!folding) {
      for (size_t w = 0; w < count; ++w) {
        high_row[w] = table[chunk_keys[w] >> 8U].data();
        low_row[w] = table[chunk_keys[w] & 0xFFU].data();
      }
      EncryptWithRows<false>(blocks + start, high_row, low_row, out + start, count, rounds);
      continue;
    }
    // Each distinct row of the chunk's keys folded once: the trials of a
    // pair share most of theirs.
    constexpr uint8_t kNoSlot = 0xFF;
    std::array<uint8_t, 256> slot_of_row;
    slot_of_row.fill(kNoSlot);
    std::array<uint8_t, 2 * kMixedWords> rows;
    size_t distinct = 0;
    const auto slot = [&](unsigned row) {
      if (slot_of_row[row] == kNoSlot) {
        rows[distinct] = static_cast<uint8_t>(row);
        slot_of_row[row] = static_cast<uint8_t>(distinct++);
      }
      return slot_of_row[row];
    };
    uint8_t high_slot[kMixedWords];
    uint8_t low_slot[kMixedWords];
    for (size_t w = 0; w < count; ++w) {
      high_slot[w] = slot(chunk_keys[w] >> 8U);
      low_slot[w] = slot(chunk_keys[w] & 0xFFU);
    }
    FoldedRow folded[2 * kMixedWords];
    fold(table, rows.data(), distinct, folded);
    for (size_t w = 0; w < count; ++w) {
      high_row[w] = folded[high_slot[w]].data();
      low_row[w] = folded[low_slot[w]].data();
    }
    EncryptWithRows<true>(blocks + start, high_row, low_row, out + start, count, rounds);
  }
}

struct Kernels {
  void (*one_key)(const TPermTable& table, const uint16_t* blocks, uint16_t key, uint16_t* out,
                  size_t n, uint8_t rounds);
  FoldRowsKernel fold;  // or nullptr: the scalar code reads the table and FTable
  // Runs of one key this long or longer go to one_key, the others to the
  // scalar code: below it, one_key's folding of the two rows and its
  // part-filled vectors outweigh its gain (see BM_Word16Lanes).
  size_t shortest_run;
};

Kernels KernelsFor(Isa isa) {
#if defined(__x86_64__) && defined(__GNUC__)
  if (IsaRuns(isa, Isa::kAvx512)) {
    return {skipjack2_lanes::avx512::EncryptUnderOneKey, skipjack2_lanes::avx512::FoldRows, 16};
  }
  if (IsaRuns(isa, Isa::kAvx2)) {
    // Folding a row with vpshufb costs more than the scalar reads it saves.
    return {skipjack2_lanes::avx2::EncryptUnderOneKey, nullptr, 128};
  }
#else
  (void)isa;
#endif
  return {nullptr, nullptr, 0};
}

}  // namespace

void SkipJack2Encrypt16Lanes(const TPermTable& table, Isa isa, const uint16_t* blocks,
                             const uint16_t* keys, uint16_t* out, size_t n, uint8_t rounds) {
  const Kernels kernels = KernelsFor(isa);
  if (kernels.one_key == nullptr) {
    for (size_t i = 0; i < n; ++i) out[i] = SkipJack2Encrypt16(table, blocks[i], keys[i], rounds);
    return;
  }
  // Words before `mixed` are done. Every word is read before its result is
  // written and results go only to words already read, so out may be blocks
  // or keys.
  const size_t shortest = kernels.shortest_run;
  size_t mixed = 0;
  size_t i = 0;  // no run of `shortest` or more starts in [mixed, i)
  while (i + shortest <= n) {
    // Such a run starting in [i, last] holds `last`: look only at the run
    // through it, and past it when that one is short.
    const size_t last = i + shortest - 1;
    size_t start = last;
    while (start > i && keys[start - 1] == keys[last]) --start;
    const size_t end = RunEnd(keys, last, n);
    if (end - start >= shortest) {
      EncryptMixedKeys(table, kernels.fold, blocks + mixed, keys + mixed, out + mixed,
                       start - mixed, rounds);
      kernels.one_key(table, blocks + start, keys[start], out + start, end - start, rounds);
      mixed = end;
    }
    i = end;
  }
  EncryptMixedKeys(table, kernels.fold, blocks + mixed, keys + mixed, out + mixed, n - mixed,
                   rounds);
}

void SkipJack2Encrypt16Lanes(Isa isa, const uint16_t* blocks, const uint16_t* keys, uint16_t* out,
                             size_t n, uint8_t rounds) {
  SkipJack2Encrypt16Lanes(PermTable, isa, blocks, keys, out, n, rounds);
}

}  // namespace avalanche
