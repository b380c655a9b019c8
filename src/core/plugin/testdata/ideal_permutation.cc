// A stand-in for an ideal block cipher, to see whether the verdicts judge an
// ideal cipher as they should: for every key an independent, uniformly random
// permutation of the blocks.
//
// Each key (its length and every byte) is first hashed into a 128-bit
// SipHash-2-4 key K. Blocks of 8 to 16 bits go through a table: a
// Fisher-Yates shuffle of all 2^B values drawn from SipHash_K in counter
// mode. Longer blocks go through a Feistel network of kFeistelRounds rounds
// whose round function is SipHash_K of the round, the block length and the
// other half; its halves are equal for an even length and differ by one bit
// for an odd one. Different block lengths under one key are independent
// permutations. The round count is accepted and ignored.
//
// Bits as the program numbers them: bit n of a block is bit (n - 1) mod 8 of
// byte (n - 1) / 8, so the block is the little-endian number whose bit n - 1
// is bit n; bits past the block length stay zero.
//
// Tables are built once per (K, block length) and kept for the process in a
// cache of at most kDefaultCacheBytes (the program prepares the same few keys
// for every block). A key state points into the cache; once the cache is
// full, further tables are built into the key state itself, every time. A
// table is fetched at the first encryption after set_key, because set_key
// does not learn the block length.
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <unordered_map>

#include "avalanche/primitive.h"

#if defined(_WIN32)
#define EXPORT __declspec(dllexport)
#else
#define EXPORT __attribute__((visibility("default")))
#endif

namespace {

constexpr int32_t kMinBits = 8;
constexpr int32_t kMaxBits = 512;
constexpr int32_t kMaxTableBits = 16;
constexpr int32_t kFeistelRounds = 16;
constexpr size_t kDefaultCacheBytes = size_t{256} << 20;

// Kinds of SipHash input, so that no two uses ever hash the same message.
constexpr uint64_t kTableStream = 1;
constexpr uint64_t kFeistelRound = 2;

// --- SipHash-2-4 (Aumasson and Bernstein) ---------------------------------

struct SipKey {
  uint64_t k0 = 0;
  uint64_t k1 = 0;
  friend bool operator==(const SipKey&, const SipKey&) = default;
};

constexpr uint64_t Rotl(uint64_t x, int by) {
  return x << by | x >> (64 - by);
}

struct SipState {
  uint64_t v0, v1, v2, v3;

  explicit SipState(const SipKey& key)
      : v0(key.k0 ^ 0x736f6d6570736575ULL),
        v1(key.k1 ^ 0x646f72616e646f6dULL),
        v2(key.k0 ^ 0x6c7967656e657261ULL),
        v3(key.k1 ^ 0x7465646279746573ULL) {}

  void Round() {
    v0 += v1;
    v1 = Rotl(v1, 13);
    v1 ^= v0;
    v0 = Rotl(v0, 32);
    v2 += v3;
    v3 = Rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = Rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = Rotl(v1, 17);
    v1 ^= v2;
    v2 = Rotl(v2, 32);
  }

  void Absorb(uint64_t word) {
    v3 ^= word;
    Round();
    Round();
    v0 ^= word;
  }

  uint64_t Finish() {
    v2 ^= 0xff;
    for (int i = 0; i < 4; ++i) Round();
    return v0 ^ v1 ^ v2 ^ v3;
  }
};

uint64_t LoadLittle(const uint8_t* bytes, size_t count) {
  uint64_t word = 0;
  for (size_t i = 0; i < count; ++i) word |= uint64_t{bytes[i]} << (8 * i);
  return word;
}

uint64_t SipHash(const SipKey& key, const uint8_t* bytes, size_t length) {
  SipState state(key);
  size_t at = 0;
  for (; at + 8 <= length; at += 8) state.Absorb(LoadLittle(bytes + at, 8));
  state.Absorb(LoadLittle(bytes + at, length - at) | uint64_t{length & 0xff} << 56);
  return state.Finish();
}

// SipHash of the little-endian bytes of `count` words.
uint64_t SipHashWords(const SipKey& key, const uint64_t* words, size_t count) {
  SipState state(key);
  for (size_t i = 0; i < count; ++i) state.Absorb(words[i]);
  state.Absorb(uint64_t{(8 * count) & 0xff} << 56);
  return state.Finish();
}

// Two fixed keys (the first hex digits of pi) that turn a key of the program into K.
constexpr SipKey kKeyHash0{0x243f6a8885a308d3ULL, 0x13198a2e03707344ULL};
constexpr SipKey kKeyHash1{0xa4093822299f31d0ULL, 0x082efa98ec4e6c89ULL};

SipKey HashKey(const uint8_t* key, int32_t key_bits) {
  std::array<uint8_t, 2 + kMaxBits / 8> message{};
  const auto bytes = static_cast<size_t>((key_bits + 7) / 8);
  message[0] = static_cast<uint8_t>(key_bits & 0xff);
  message[1] = static_cast<uint8_t>(key_bits >> 8);
  std::memcpy(message.data() + 2, key, bytes);
  return {SipHash(kKeyHash0, message.data(), 2 + bytes),
          SipHash(kKeyHash1, message.data(), 2 + bytes)};
}

// --- Tables ----------------------------------------------------------------

// Uniform draws from SipHash_K(kind, block length, counter).
class TableStream {
 public:
  TableStream(const SipKey& key, int32_t block_bits) : key_(key), block_bits_(block_bits) {}

  // Uniform over 0 .. bound - 1 (Lemire's multiply and reject).
  uint32_t Below(uint32_t bound) {
    uint64_t product = uint64_t{Next()} * bound;
    auto low = static_cast<uint32_t>(product);
    if (low < bound) {
      const uint32_t threshold = (0U - bound) % bound;
      while (low < threshold) {
        product = uint64_t{Next()} * bound;
        low = static_cast<uint32_t>(product);
      }
    }
    return static_cast<uint32_t>(product >> 32);
  }

 private:
  uint32_t Next() {
    if (!has_high_) {
      const uint64_t message = kTableStream << 56 | uint64_t(block_bits_) << 40 | counter_++;
      word_ = SipHashWords(key_, &message, 1);
      has_high_ = true;
      return static_cast<uint32_t>(word_);
    }
    has_high_ = false;
    return static_cast<uint32_t>(word_ >> 32);
  }

  SipKey key_;
  int32_t block_bits_;
  uint64_t counter_ = 0;
  uint64_t word_ = 0;
  bool has_high_ = false;
};

void BuildTable(const SipKey& key, int32_t block_bits, uint16_t* table) {
  const uint32_t size = 1U << block_bits;
  for (uint32_t x = 0; x < size; ++x) table[x] = static_cast<uint16_t>(x);
  TableStream stream(key, block_bits);
  for (uint32_t i = size - 1; i > 0; --i) {
    const uint32_t j = stream.Below(i + 1);
    const uint16_t held = table[i];
    table[i] = table[j];
    table[j] = held;
  }
}

size_t TableBytes(int32_t block_bits) {
  return sizeof(uint16_t) << block_bits;
}

struct TableId {
  SipKey key;
  int32_t block_bits = 0;
  friend bool operator==(const TableId&, const TableId&) = default;
};

struct TableIdHash {
  size_t operator()(const TableId& id) const {
    return static_cast<size_t>(id.key.k0 ^ Rotl(id.key.k1, 7) ^ uint64_t(id.block_bits));
  }
};

// The built tables of the process, split into shards with a lock each so that
// the counting threads seldom wait for one another. Tables are never removed
// while the library is loaded: a key state may point at any of them.
class TableCache {
 public:
  // The table for id, built now if it is not kept yet; null once the cache
  // holds its limit of bytes (or when memory runs out).
  const uint16_t* Find(const TableId& id) {
    Shard& shard = shards_[id.key.k0 % kShards];
    {
      const std::lock_guard<std::mutex> lock(shard.mutex);
      const auto found = shard.tables.find(id);
      if (found != shard.tables.end()) return found->second.get();
    }
    const size_t bytes = TableBytes(id.block_bits);
    if (held_bytes_.fetch_add(bytes) + bytes > limit_bytes_.load()) {
      held_bytes_.fetch_sub(bytes);
      return nullptr;
    }
    // Built outside the lock; a thread that built the same table meanwhile
    // wins and this copy goes.
    std::unique_ptr<uint16_t[]> table(new (std::nothrow) uint16_t[size_t{1} << id.block_bits]);
    if (table == nullptr) {
      held_bytes_.fetch_sub(bytes);
      return nullptr;
    }
    BuildTable(id.key, id.block_bits, table.get());
    const std::lock_guard<std::mutex> lock(shard.mutex);
    const auto [kept, inserted] = shard.tables.try_emplace(id, std::move(table));
    if (inserted) {
      held_tables_.fetch_add(1);
    } else {
      held_bytes_.fetch_sub(bytes);
    }
    return kept->second.get();
  }

  void SetLimit(size_t bytes) { limit_bytes_.store(bytes); }
  size_t Tables() const { return held_tables_.load(); }

 private:
  static constexpr size_t kShards = 64;
  struct Shard {
    std::mutex mutex;
    std::unordered_map<TableId, std::unique_ptr<uint16_t[]>, TableIdHash> tables;
  };
  std::array<Shard, kShards> shards_;
  std::atomic<size_t> held_bytes_{0};
  std::atomic<size_t> held_tables_{0};
  std::atomic<size_t> limit_bytes_{kDefaultCacheBytes};
};

TableCache& Cache() {
  static TableCache cache;
  return cache;
}

// --- Feistel network ---------------------------------------------------------

constexpr int32_t kWords = kMaxBits / 64;
using Words = std::array<uint64_t, kWords>;

// Bits from .. from + count - 1 of `in` as bits 0 .. count - 1 of the result.
Words ExtractBits(const Words& in, int32_t from, int32_t count) {
  Words out{};
  const auto first = static_cast<size_t>(from / 64);
  const int shift = from % 64;
  const auto words = static_cast<size_t>((count + 63) / 64);
  for (size_t w = 0; w < words; ++w) {
    uint64_t word = in[first + w] >> shift;
    if (shift != 0 && first + w + 1 < in.size()) word |= in[first + w + 1] << (64 - shift);
    out[w] = word;
  }
  if (count % 64 != 0) out[words - 1] &= (uint64_t{1} << (count % 64)) - 1;
  return out;
}

// Ors bits 0 .. count - 1 of `from` (none set above them) into bits at ..
// at + count - 1 of `into`.
void DepositBits(const Words& from, int32_t at, int32_t count, Words& into) {
  const auto first = static_cast<size_t>(at / 64);
  const int shift = at % 64;
  const auto words = static_cast<size_t>((count + 63) / 64);
  for (size_t w = 0; w < words; ++w) {
    into[first + w] |= from[w] << shift;
    if (shift != 0 && first + w + 1 < into.size()) into[first + w + 1] |= from[w] >> (64 - shift);
  }
}

// half ^= the first `bits` bits of SipHash_K(round, block length, output word,
// other half).
void MixHalf(const SipKey& key, int32_t block_bits, int32_t round, const Words& other,
             int32_t other_bits, Words& half, int32_t bits) {
  std::array<uint64_t, 1 + kWords / 2> message{};
  const auto other_words = static_cast<size_t>((other_bits + 63) / 64);
  std::memcpy(message.data() + 1, other.data(), other_words * sizeof(uint64_t));
  const auto half_words = static_cast<size_t>((bits + 63) / 64);
  for (size_t w = 0; w < half_words; ++w) {
    message[0] = kFeistelRound << 56 | uint64_t(block_bits) << 40 | uint64_t(round) << 16 | w;
    uint64_t mask = ~uint64_t{0};
    const int32_t left = bits - static_cast<int32_t>(64 * w);
    if (left < 64) mask = (uint64_t{1} << left) - 1;
    half[w] ^= SipHashWords(key, message.data(), 1 + other_words) & mask;
  }
}

void FeistelEncrypt(const SipKey& key, uint8_t* block, int32_t block_bits) {
  const auto bytes = static_cast<size_t>((block_bits + 7) / 8);
  Words whole{};
  for (size_t i = 0; i < bytes; ++i) whole[i / 8] |= uint64_t{block[i]} << (8 * (i % 8));
  const int32_t low_bits = block_bits / 2;
  const int32_t high_bits = block_bits - low_bits;
  Words low = ExtractBits(whole, 0, low_bits);
  Words high = ExtractBits(whole, low_bits, high_bits);
  for (int32_t round = 0; round < kFeistelRounds; ++round) {
    if (round % 2 == 0) {
      MixHalf(key, block_bits, round, high, high_bits, low, low_bits);
    } else {
      MixHalf(key, block_bits, round, low, low_bits, high, high_bits);
    }
  }
  whole = {};
  DepositBits(low, 0, low_bits, whole);
  DepositBits(high, low_bits, high_bits, whole);
  for (size_t i = 0; i < bytes; ++i) block[i] = static_cast<uint8_t>(whole[i / 8] >> (8 * (i % 8)));
}

// --- The primitive -------------------------------------------------------------

struct alignas(64) KeyState {
  SipKey key;
  // The block length `table` is for; 0 until the first table encryption
  // after set_key fetches it.
  int32_t table_bits;
  const uint16_t* table;
  // Where the table goes once the cache is full.
  uint16_t own_table[size_t{1} << kMaxTableBits];
};

int SetKey(void* key_state, const uint8_t* key, int32_t key_bits, int32_t rounds) {
  (void)rounds;
  if (key_bits < kMinBits || key_bits > kMaxBits) return 1;
  auto* state = static_cast<KeyState*>(key_state);
  state->key = HashKey(key, key_bits);
  state->table_bits = 0;
  state->table = nullptr;
  return 0;
}

void Encrypt(const void* key_state, uint8_t* block, int32_t block_bits, int32_t rounds) {
  (void)rounds;
  if (block_bits > kMaxTableBits) {
    FeistelEncrypt(static_cast<const KeyState*>(key_state)->key, block, block_bits);
    return;
  }
  // The state is the program's storage, used by this thread alone until the
  // next set_key: filling in its table here is what set_key would have done
  // had it known the block length.
  auto* state = const_cast<KeyState*>(static_cast<const KeyState*>(key_state));
  if (state->table_bits != block_bits) {
    state->table = Cache().Find({state->key, block_bits});
    if (state->table == nullptr) {
      BuildTable(state->key, block_bits, state->own_table);
      state->table = state->own_table;
    }
    state->table_bits = block_bits;
  }
  const uint32_t mask = (1U << block_bits) - 1U;
  const uint32_t in = (block_bits > 8 ? uint32_t{block[1]} << 8 : 0U) | block[0];
  const uint32_t out = state->table[in & mask];
  block[0] = static_cast<uint8_t>(out);
  if (block_bits > 8) block[1] = static_cast<uint8_t>(out >> 8);
}

constexpr avalanche_primitive kPrimitive = {
    AVALANCHE_PRIMITIVE_ABI,
    "ideal permutation",
    kMinBits,
    kMaxBits,
    16,
    kMinBits,
    kMaxBits,
    16,
    128,
    1,
    sizeof(KeyState),
    SetKey,
    Encrypt,
};

}  // namespace

extern "C" {

EXPORT const avalanche_primitive* avalanche_primitive_v1(void) {
  return &kPrimitive;
}

// SipHash-2-4 of length bytes under the 16-byte key (k0 from bytes 0..7,
// little-endian), for checking the hash against its published values.
EXPORT uint64_t ideal_permutation_siphash(const uint8_t* key, const uint8_t* bytes, size_t length) {
  return SipHash({LoadLittle(key, 8), LoadLittle(key + 8, 8)}, bytes, length);
}

// Sets how many bytes of tables the process keeps from now on (tables kept
// already stay); 0 makes every key state build its own.
EXPORT void ideal_permutation_set_cache_bytes(size_t bytes) {
  Cache().SetLimit(bytes);
}

// How many tables the process keeps.
EXPORT size_t ideal_permutation_cached_tables(void) {
  return Cache().Tables();
}

}  // extern "C"
