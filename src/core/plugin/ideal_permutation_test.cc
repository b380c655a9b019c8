// The ideal permutation library (plugin/testdata/ideal_permutation.cc): a
// permutation of the blocks under every key and every block length, another
// one for every key bit, the same in every load, with or without its cache,
// and from many threads at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/common/platform_memory.h"
#include "core/common/random.h"
#include "core/plugin/plugin_primitive.h"
#include "core/testing/loaded_library.h"
#include "core/testing/temp_dir.h"

namespace avalanche {
namespace {

using Bytes = std::vector<uint8_t>;

const std::string kLibrary =
    std::string(AVALANCHE_TEST_PLUGIN_DIR) + "/ideal_permutation" + testing::kLibrarySuffix;

// A loaded copy of the library with its extra functions.
class Library {
 public:
  explicit Library(const std::string& path)
      : plugin_(PluginPrimitive::Load(path)), handle_(testing::FindLoaded(path)) {
    if (handle_ == nullptr) throw std::runtime_error("not loaded: " + path);
  }
  ~Library() { testing::ReleaseLoaded(handle_); }
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;

  const avalanche_primitive& Api() const { return plugin_->Api(); }

  template <class Function>
  Function* Find(const char* name) const {
    void* symbol = testing::SymbolOf(handle_, name);
    if (symbol == nullptr) throw std::runtime_error(std::string("no ") + name);
    return reinterpret_cast<Function*>(symbol);
  }

  uint64_t SipHash(const Bytes& key, const Bytes& message) const {
    return Find<uint64_t(const uint8_t*, const uint8_t*, size_t)>("ideal_permutation_siphash")(
        key.data(), message.data(), message.size());
  }
  void SetCacheBytes(size_t bytes) const {
    Find<void(size_t)>("ideal_permutation_set_cache_bytes")(bytes);
  }
  size_t CachedTables() const { return Find<size_t()>("ideal_permutation_cached_tables")(); }

 private:
  std::shared_ptr<const PluginPrimitive> plugin_;
  void* handle_;
};

// A copy of the library under another file name: a load of its own, with a
// cache of its own.
class LibraryCopy {
 public:
  LibraryCopy() : path_(dir_.Path(std::string("copy") + testing::kLibrarySuffix)) {
    std::filesystem::copy_file(kLibrary, path_);
  }
  const std::string& Path() const { return path_; }

 private:
  testing::TempDir dir_;
  std::string path_;
};

struct FreeState {
  void operator()(void* state) const { platform::AlignedFree(state); }
};

// A key state as the program gives one: zeroed, aligned to 64 bytes.
std::unique_ptr<void, FreeState> NewState(const avalanche_primitive& api) {
  const size_t size = (api.key_state_bytes + 63) / 64 * 64;
  void* state = platform::AlignedAlloc(64, size);
  std::memset(state, 0, size);
  return std::unique_ptr<void, FreeState>(state);
}

size_t ByteCount(int32_t bits) {
  return static_cast<size_t>((bits + 7) / 8);
}

// bits bits of the generator with the bits past them clear, as the program
// hands blocks and keys over.
Bytes RandomBits(Generator& generator, int32_t bits) {
  Bytes bytes(ByteCount(bits));
  for (uint8_t& byte : bytes) byte = static_cast<uint8_t>(generator.NextWord());
  if (bits % 8 != 0) bytes.back() &= static_cast<uint8_t>((1U << (bits % 8)) - 1U);
  return bytes;
}

// The block whose bit n is bit n - 1 of value.
Bytes BlockOf(uint32_t value, int32_t bits) {
  Bytes bytes(ByteCount(bits));
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(value >> (8 * i));
  return bytes;
}

constexpr uint8_t kGuard = 0xA5;
constexpr size_t kGuardBytes = 8;

// Encrypts each of blocks under key; a failure when the library refuses the
// key, writes past a block's bytes or leaves a bit set past its length.
std::vector<Bytes> Encrypt(const avalanche_primitive& api, const Bytes& key, int32_t key_bits,
                           const std::vector<Bytes>& blocks, int32_t block_bits,
                           int32_t rounds = 1) {
  const auto state = NewState(api);
  EXPECT_EQ(api.set_key(state.get(), key.data(), key_bits, rounds), 0);
  std::vector<Bytes> outputs;
  outputs.reserve(blocks.size());
  for (const Bytes& block : blocks) {
    Bytes buffer = block;
    buffer.resize(block.size() + kGuardBytes, kGuard);
    api.encrypt(state.get(), buffer.data(), block_bits, rounds);
    EXPECT_TRUE(std::all_of(buffer.begin() + static_cast<ptrdiff_t>(block.size()), buffer.end(),
                            [](uint8_t byte) { return byte == kGuard; }))
        << "written past the block";
    buffer.resize(block.size());
    if (block_bits % 8 != 0) {
      EXPECT_EQ(buffer.back() >> (block_bits % 8), 0) << "a bit past the block's length";
    }
    outputs.push_back(std::move(buffer));
  }
  return outputs;
}

// The value of the output block for every input value (bit n of a value
// being bit n of its block), with the checks of Encrypt.
std::vector<uint32_t> EveryOutput(const avalanche_primitive& api, const Bytes& key,
                                  int32_t key_bits, int32_t block_bits) {
  const auto state = NewState(api);
  EXPECT_EQ(api.set_key(state.get(), key.data(), key_bits, 1), 0);
  const size_t bytes = ByteCount(block_bits);
  std::vector<uint32_t> outputs(size_t{1} << block_bits);
  for (uint32_t value = 0; value < outputs.size(); ++value) {
    Bytes buffer = BlockOf(value, block_bits);
    buffer.resize(bytes + kGuardBytes, kGuard);
    api.encrypt(state.get(), buffer.data(), block_bits, 1);
    uint32_t output = 0;
    for (size_t i = 0; i < bytes; ++i) output |= uint32_t{buffer[i]} << (8 * i);
    for (size_t i = bytes; i < buffer.size(); ++i) {
      if (buffer[i] != kGuard) ADD_FAILURE() << "written past the block";
    }
    outputs[value] = output;
  }
  return outputs;
}

std::string AsText(const Bytes& bytes) {
  return {bytes.begin(), bytes.end()};
}

size_t DistinctCount(const std::vector<Bytes>& blocks) {
  std::set<std::string> distinct;
  for (const Bytes& block : blocks) distinct.insert(AsText(block));
  return distinct.size();
}

// Random blocks, and for the first few every block one bit away, as the
// bench's trials encrypt them.
std::vector<Bytes> TrialBlocks(Generator& generator, int32_t bits) {
  std::vector<Bytes> blocks;
  for (int i = 0; i < 3; ++i) {
    const Bytes base = RandomBits(generator, bits);
    blocks.push_back(base);
    for (int32_t bit = 0; bit < bits; ++bit) {
      Bytes flipped = base;
      flipped[static_cast<size_t>(bit / 8)] ^= static_cast<uint8_t>(1U << (bit % 8));
      blocks.push_back(flipped);
    }
  }
  for (int i = 0; i < 300; ++i) blocks.push_back(RandomBits(generator, bits));
  std::set<std::string> seen;
  std::vector<Bytes> distinct;
  for (const Bytes& block : blocks) {
    if (seen.insert(AsText(block)).second) distinct.push_back(block);
  }
  return distinct;
}

TEST(IdealPermutationTest, DescribesTheLengthsAndRoundsItTakes) {
  const Library library(kLibrary);
  const avalanche_primitive& api = library.Api();
  EXPECT_STREQ(api.name, "ideal permutation");
  EXPECT_EQ(api.min_block_bits, 8);
  EXPECT_EQ(api.max_block_bits, 512);
  EXPECT_EQ(api.default_block_bits, 16);
  EXPECT_EQ(api.min_key_bits, 8);
  EXPECT_EQ(api.max_key_bits, 512);
  EXPECT_EQ(api.default_key_bits, 16);
  EXPECT_EQ(api.max_rounds, 128);
  EXPECT_EQ(api.default_rounds, 1);
}

TEST(IdealPermutationTest, SipHashGivesItsPublishedValues) {
  const Library library(kLibrary);
  Bytes key(16);
  for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(i);
  struct Case {
    size_t length;  // of the message 00 01 02 ...
    uint64_t hash;
  };
  const Case cases[] = {
      {0, 0x726fdb47dd0e0e31ULL},
      {1, 0x74f839c593dc67fdULL},
      {8, 0x93f5f5799a932462ULL},
      {15, 0xa129ca6149be45e5ULL},
  };
  for (const Case& c : cases) {
    Bytes message(c.length);
    for (size_t i = 0; i < message.size(); ++i) message[i] = static_cast<uint8_t>(i);
    EXPECT_EQ(library.SipHash(key, message), c.hash) << c.length << " bytes";
  }
}

// Every block length from 8 to 18 bits in full: the tables up to 16 bits and
// the shortest Feistel networks, with an odd split at 17.
TEST(IdealPermutationTest, ShortBlocksArePermutationsOfAllBlocks) {
  const Library library(kLibrary);
  struct Case {
    int32_t block_bits, key_bits;
  };
  const Case cases[] = {{8, 8}, {12, 20}, {16, 16}, {16, 256}, {17, 16}, {18, 9}};
  Generator generator(7);
  for (const Case& c : cases) {
    const Bytes zero(ByteCount(c.key_bits));
    Bytes ones(ByteCount(c.key_bits), 0xFF);
    if (c.key_bits % 8 != 0) ones.back() = static_cast<uint8_t>((1U << (c.key_bits % 8)) - 1U);
    for (const Bytes& key : {zero, ones, RandomBits(generator, c.key_bits)}) {
      SCOPED_TRACE(std::to_string(c.block_bits) + "/" + std::to_string(c.key_bits) + " key " +
                   std::to_string(key[0]));
      const std::vector<uint32_t> outputs =
          EveryOutput(library.Api(), key, c.key_bits, c.block_bits);
      std::vector<bool> seen(outputs.size());
      size_t distinct = 0;
      size_t fixed = 0;  // a random permutation has one on average
      for (uint32_t value = 0; value < outputs.size(); ++value) {
        const uint32_t output = outputs[value];
        ASSERT_LT(output, outputs.size()) << "a bit past the block's length";
        if (!seen[output]) ++distinct;
        seen[output] = true;
        if (output == value) ++fixed;
      }
      EXPECT_EQ(distinct, outputs.size());
      EXPECT_LT(fixed, 12U);
    }
  }
}

TEST(IdealPermutationTest, LongBlocksAreInjectiveOnTheTrialsOfABench) {
  const Library library(kLibrary);
  struct Case {
    int32_t block_bits, key_bits;
  };
  const Case cases[] = {{33, 8}, {64, 64}, {128, 128}, {131, 64}, {255, 255}, {512, 512}};
  Generator generator(11);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.block_bits) + "/" + std::to_string(c.key_bits));
    const std::vector<Bytes> blocks = TrialBlocks(generator, c.block_bits);
    const std::vector<Bytes> outputs =
        Encrypt(library.Api(), RandomBits(generator, c.key_bits), c.key_bits, blocks, c.block_bits);
    EXPECT_EQ(DistinctCount(outputs), blocks.size());
    for (size_t i = 0; i < blocks.size(); ++i) EXPECT_NE(outputs[i], blocks[i]) << i;
  }
}

// Bit n of the key is bit (n - 1) mod 8 of byte (n - 1) / 8: inverting any
// of them, the last byte's highest among them, gives another permutation.
TEST(IdealPermutationTest, EveryKeyBitGivesAnotherPermutation) {
  const Library library(kLibrary);
  struct Case {
    int32_t block_bits, key_bits;
  };
  const Case cases[] = {{16, 16}, {12, 21}, {9, 8}, {128, 128}, {131, 13}, {40, 512}};
  Generator generator(5);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.block_bits) + "/" + std::to_string(c.key_bits));
    std::vector<Bytes> blocks;
    for (int i = 0; i < 32; ++i) blocks.push_back(RandomBits(generator, c.block_bits));
    const Bytes key = RandomBits(generator, c.key_bits);
    const std::vector<Bytes> reference =
        Encrypt(library.Api(), key, c.key_bits, blocks, c.block_bits);
    for (int32_t bit = 0; bit < c.key_bits; ++bit) {
      Bytes flipped = key;
      flipped[static_cast<size_t>(bit / 8)] ^= static_cast<uint8_t>(1U << (bit % 8));
      EXPECT_NE(Encrypt(library.Api(), flipped, c.key_bits, blocks, c.block_bits), reference)
          << "key bit " << bit + 1;
    }
  }
}

// Another load of the library, whose cache is switched off so that every key
// state builds its own table, gives the same blocks; the round count changes
// nothing.
TEST(IdealPermutationTest, AnotherLoadWithoutTheCacheGivesTheSameBlocks) {
  const Library library(kLibrary);
  const LibraryCopy copy;
  const Library other(copy.Path());
  other.SetCacheBytes(0);
  struct Case {
    int32_t block_bits, key_bits;
  };
  const Case cases[] = {{16, 16}, {10, 64}, {128, 128}, {97, 8}};
  Generator generator(3);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.block_bits) + "/" + std::to_string(c.key_bits));
    std::vector<Bytes> blocks;
    for (int i = 0; i < 500; ++i) blocks.push_back(RandomBits(generator, c.block_bits));
    const Bytes key = RandomBits(generator, c.key_bits);
    const auto expected = Encrypt(library.Api(), key, c.key_bits, blocks, c.block_bits);
    EXPECT_EQ(Encrypt(library.Api(), key, c.key_bits, blocks, c.block_bits, 9), expected);
    EXPECT_EQ(Encrypt(other.Api(), key, c.key_bits, blocks, c.block_bits), expected);
    EXPECT_EQ(Encrypt(other.Api(), key, c.key_bits, blocks, c.block_bits, 128), expected);
  }
  EXPECT_EQ(other.CachedTables(), 0U);
}

TEST(IdealPermutationTest, BuildsEachTableOnceForTheProcess) {
  const LibraryCopy copy;
  const Library library(copy.Path());
  Generator generator(13);
  const std::vector<Bytes> blocks = {BlockOf(1, 16), BlockOf(2, 16)};
  const Bytes first = RandomBits(generator, 32);
  const Bytes second = RandomBits(generator, 32);
  for (const Bytes& key : {first, second, first, second, first}) {
    Encrypt(library.Api(), key, 32, blocks, 16);
  }
  EXPECT_EQ(library.CachedTables(), 2U);
  Encrypt(library.Api(), first, 32, {BlockOf(1, 12)}, 12);  // another length, another table
  EXPECT_EQ(library.CachedTables(), 3U);
  // A full cache builds every further table into the key state.
  library.SetCacheBytes(0);
  const auto uncached = Encrypt(library.Api(), RandomBits(generator, 32), 32, blocks, 16);
  EXPECT_EQ(library.CachedTables(), 3U);
  EXPECT_NE(uncached, blocks);
}

// Threads on their own states, each going through the keys in an order of
// its own in a fresh load, build and share the tables as one thread would.
TEST(IdealPermutationTest, ThreadsOnTheirOwnStatesGiveTheBlocksOfOneThread) {
  const LibraryCopy copy;
  const Library fresh(copy.Path());
  constexpr size_t kThreads = 8;
  constexpr size_t kKeys = 24;
  Generator generator(17);
  std::vector<Bytes> keys;
  for (size_t k = 0; k < kKeys; ++k) keys.push_back(RandomBits(generator, 16));
  std::vector<Bytes> blocks;
  for (int i = 0; i < 512; ++i) blocks.push_back(RandomBits(generator, 16));

  std::vector<std::vector<std::vector<Bytes>>> seen(kThreads,
                                                    std::vector<std::vector<Bytes>>(kKeys));
  std::vector<std::thread> threads;
  for (size_t t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (size_t i = 0; i < kKeys; ++i) {
        const size_t k = (i * 5 + t * 7) % kKeys;
        seen[t][k] = Encrypt(fresh.Api(), keys[k], 16, blocks, 16);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(fresh.CachedTables(), kKeys);

  const Library library(kLibrary);
  for (size_t k = 0; k < kKeys; ++k) {
    const auto expected = Encrypt(library.Api(), keys[k], 16, blocks, 16);
    for (size_t t = 0; t < kThreads; ++t) {
      EXPECT_EQ(seen[t][k], expected) << "thread " << t << " key " << k;
    }
  }
}

}  // namespace
}  // namespace avalanche
