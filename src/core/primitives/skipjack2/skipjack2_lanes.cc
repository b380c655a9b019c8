#include "core/primitives/skipjack2/skipjack2_lanes.h"

#include <cstring>

#include "core/primitives/simple/f_table.h"
#include "core/primitives/skipjack2/skipjack2_lanes_kernels.h"

namespace avalanche {
namespace {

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
// the others' fill in: SkipJack2Encrypt16's round, word by word.
template <size_t kWays>
void EncryptInterleaved(const TPermTable& table, const uint16_t* blocks, const uint16_t* keys,
                        uint16_t* out, uint8_t rounds) {
  unsigned high[kWays];
  unsigned low[kWays];
  const uint8_t* high_row[kWays];
  const uint8_t* low_row[kWays];
  for (size_t w = 0; w < kWays; ++w) {
    high[w] = blocks[w] >> 8U;
    low[w] = blocks[w] & 0xFFU;
    high_row[w] = table[keys[w] >> 8U].data();
    low_row[w] = table[keys[w] & 0xFFU].data();
  }
  for (unsigned r = 0; r < rounds; ++r) {
    for (size_t w = 0; w < kWays; ++w) {
      const unsigned a = FTable[high_row[w][low[w]]] ^ high[w];
      const unsigned b = FTable[low_row[w][a]] ^ low[w];
      high[w] = b;
      low[w] = a;
    }
  }
  for (size_t w = 0; w < kWays; ++w) out[w] = static_cast<uint16_t>(high[w] << 8U | low[w]);
}

void EncryptMixedKeys(const TPermTable& table, const uint16_t* blocks, const uint16_t* keys,
                      uint16_t* out, size_t n, uint8_t rounds) {
  constexpr size_t kWays = 4;
  size_t i = 0;
  for (; i + kWays <= n; i += kWays) {
    EncryptInterleaved<kWays>(table, blocks + i, keys + i, out + i, rounds);
  }
  for (; i < n; ++i) EncryptInterleaved<1>(table, blocks + i, keys + i, out + i, rounds);
}

struct OneKeyKernel {
  void (*encrypt)(const TPermTable& table, const uint16_t* blocks, uint16_t key, uint16_t* out,
                  size_t n, uint8_t rounds);
  // Runs of one key this long or longer go to the kernel, the others to the
  // interleaved scalar code: below it, the kernel's folding of the two rows
  // and its part-filled vectors outweigh its gain (see BM_Word16Lanes).
  size_t shortest_run;
};

OneKeyKernel OneKeyKernelFor(Isa isa) {
#if defined(__x86_64__) && defined(__GNUC__)
  if (IsaRuns(isa, Isa::kAvx512)) return {skipjack2_lanes::avx512::EncryptUnderOneKey, 16};
  if (IsaRuns(isa, Isa::kAvx2)) return {skipjack2_lanes::avx2::EncryptUnderOneKey, 128};
#else
  (void)isa;
#endif
  return {nullptr, 0};
}

}  // namespace

void SkipJack2Encrypt16Lanes(const TPermTable& table, Isa isa, const uint16_t* blocks,
                             const uint16_t* keys, uint16_t* out, size_t n, uint8_t rounds) {
  const OneKeyKernel one_key = OneKeyKernelFor(isa);
  if (one_key.encrypt == nullptr) {
    for (size_t i = 0; i < n; ++i) out[i] = SkipJack2Encrypt16(table, blocks[i], keys[i], rounds);
    return;
  }
  // Words before `mixed` are done. Every word is read before its result is
  // written and results go only to words already read, so out may be blocks
  // or keys.
  size_t mixed = 0;
  size_t i = 0;
  while (i < n) {
    const size_t end = RunEnd(keys, i, n);
    if (end - i >= one_key.shortest_run) {
      EncryptMixedKeys(table, blocks + mixed, keys + mixed, out + mixed, i - mixed, rounds);
      one_key.encrypt(table, blocks + i, keys[i], out + i, end - i, rounds);
      mixed = end;
    }
    i = end;
  }
  EncryptMixedKeys(table, blocks + mixed, keys + mixed, out + mixed, n - mixed, rounds);
}

void SkipJack2Encrypt16Lanes(Isa isa, const uint16_t* blocks, const uint16_t* keys, uint16_t* out,
                             size_t n, uint8_t rounds) {
  SkipJack2Encrypt16Lanes(PermTable, isa, blocks, keys, out, n, rounds);
}

}  // namespace avalanche
