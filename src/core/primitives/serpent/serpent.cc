/*
 * Runs the cipher on one block at a time, handing the work to the kernels in the serpent namespace
 * with the instruction set BestIsa() reports. The work-buffer forms copy the leading bytes into
 * fixed-size arrays first.
 */
#include "core/primitives/serpent/serpent.h"

#include <algorithm>

#include "core/primitives/serpent/serpent_fast.h"

namespace avalanche {

// Shared without a lock, so no thread may encrypt under it while SerpentSetKey rewrites it.
SerpentSubKeys SubKeys{};

SerpentSubKeys SerpentKeySchedule(const SerpentKey& key) {
  serpent::Prekeys prekeys;
  SerpentSubKeys sub_keys;
  serpent::KeySchedule(BestIsa(), key, serpent::kRoundKeyCount, prekeys, sub_keys);
  return sub_keys;
}

void SerpentEncrypt(const SerpentSubKeys& sub_keys, SerpentBlock& block, uint8_t rounds) {
  serpent::EncryptOne(BestIsa(), sub_keys, block, rounds);
}

void SerpentSetKey(const TWorkBuf& key) {
  SerpentKey copy;
  std::copy_n(key.begin(), copy.size(), copy.begin());
  // Scratch for the prekey chain, dropped on return; only the round keys outlive the call.
  serpent::Prekeys prekeys;
  serpent::KeySchedule(BestIsa(), copy, serpent::kRoundKeyCount, prekeys, SubKeys);
}

void SerpentEncrypt(TWorkBuf& block, uint8_t rounds) {
  SerpentBlock copy;
  std::copy_n(block.begin(), copy.size(), copy.begin());
  SerpentEncrypt(SubKeys, copy, rounds);
  std::copy(copy.begin(), copy.end(), block.begin());
}

void SerpentEncryptBlock(TWorkBuf& block, const TWorkBuf& key, uint8_t rounds) {
  SerpentKey key_bytes;
  std::copy_n(key.begin(), key_bytes.size(), key_bytes.begin());
  SerpentBlock text;
  std::copy_n(block.begin(), text.size(), text.begin());
  // The temporary round keys live until this call returns, and SubKeys stays unchanged.
  SerpentEncrypt(SerpentKeySchedule(key_bytes), text, rounds);
  std::copy(text.begin(), text.end(), block.begin());
}

}  // namespace avalanche
