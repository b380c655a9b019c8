// The AES example against FIPS-197's example vectors, against a decryption
// written here from the standard's inverse cipher, and through the loader.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "avalanche/primitive.h"
#include "core/plugin/plugin_primitive.h"
#include "core/testing/hex.h"
#include "core/testing/random_sets.h"

namespace avalanche {
namespace {

using Block = std::array<uint8_t, 16>;

// Calls the primitive's entry point linked into this test, not the one in the loaded library.
// aes.c and weak_xor.c both define that symbol, so a binary can link only one of them.
const avalanche_primitive& Aes() {
  return *avalanche_primitive_v1();
}

// Key storage with the 64-byte alignment the interface promises. The AES state takes 244 bytes, a
// 4-byte round count and 15 round keys of 16, so 256 hold it.
struct alignas(64) KeyState {
  std::array<uint8_t, 256> bytes{};
};

// Goes through the function table as the bench does: set_key first, then encrypt with the same
// round count. The key's byte count selects the AES variant.
Block Encrypt(const std::vector<uint8_t>& key, const Block& plain, int32_t rounds) {
  const avalanche_primitive& aes = Aes();
  KeyState state;
  EXPECT_LE(aes.key_state_bytes, state.bytes.size());
  EXPECT_EQ(
      aes.set_key(state.bytes.data(), key.data(), static_cast<int32_t>(8 * key.size()), rounds), 0);
  Block block = plain;
  aes.encrypt(state.bytes.data(), block.data(), 128, rounds);
  return block;
}

// The hex must decode to at most 16 bytes, because the copy is bounded by the decoded length and
// not by the block. A shorter string leaves the remaining bytes zero.
Block ToBlock(const std::string& hex) {
  const std::vector<uint8_t> bytes = testing::FromHex(hex);
  Block block{};
  std::copy(bytes.begin(), bytes.end(), block.begin());
  return block;
}

TEST(AesExampleTest, FullRoundsGiveTheStandardsExampleVectors) {
  struct Case {
    const char* key;
    const char* plain;
    const char* cipher;
    int32_t rounds;
  };
  const Case cases[] = {
      // Appendix B
      {"2b7e151628aed2a6abf7158809cf4f3c", "3243f6a8885a308d313198a2e0370734",
       "3925841d02dc09fbdc118597196a0b32", 10},
      // Appendix C.1 to C.3
      {"000102030405060708090a0b0c0d0e0f", "00112233445566778899aabbccddeeff",
       "69c4e0d86a7b0430d8cdb78070b4c55a", 10},
      {"000102030405060708090a0b0c0d0e0f1011121314151617", "00112233445566778899aabbccddeeff",
       "dda97ca4864cdfe06eaf70a0ec0d7191", 12},
      {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
       "00112233445566778899aabbccddeeff", "8ea2b7ca516745bfeafc49904b496089", 14},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(testing::ToHex(Encrypt(testing::FromHex(c.key), ToBlock(c.plain), c.rounds)),
              c.cipher)
        << c.key;
  }
}

// FIPS-197 section 5.3, cut to `rounds` rounds as the cipher is, with the
// key expansion of section 5.2 written afresh.
class InverseCipher {
 public:
  // Shares no table or code with aes.c, so a mistake there is not repeated here. The key must be
  // 16, 24 or 32 bytes and rounds at most 14, the last index round_keys_ has.
  InverseCipher(const std::vector<uint8_t>& key, int32_t rounds) : rounds_(rounds) {
    // The S-box is a permutation, so storing x at index Sbox(x) fills every entry once; Sbox(0) is
    // 0x63, so entry 0x63 becomes 0.
    for (int x = 0; x < 256; ++x)
      inverse_sbox_[Sbox(static_cast<uint8_t>(x))] = static_cast<uint8_t>(x);
    const auto nk = static_cast<int>(key.size() / 4);
    // One round with a 32-byte key is the tightest case: 4 * 2 = 8 words, exactly the key's own,
    // and the expansion loop below does not run.
    std::vector<std::array<uint8_t, 4>> w(static_cast<size_t>(4 * (rounds + 1)));
    for (int i = 0; i < nk; ++i) {
      for (int b = 0; b < 4; ++b)
        w[static_cast<size_t>(i)][static_cast<size_t>(b)] = key[static_cast<size_t>(4 * i + b)];
    }
    uint8_t rcon = 1;
    for (size_t i = static_cast<size_t>(nk); i < w.size(); ++i) {
      std::array<uint8_t, 4> t = w[i - 1];
      if (i % static_cast<size_t>(nk) == 0) {
        // The right-hand side is built in full before t is assigned, so Sbox(t[0]) still reads the
        // old first byte.
        t = {static_cast<uint8_t>(Sbox(t[1]) ^ rcon), Sbox(t[2]), Sbox(t[3]), Sbox(t[0])};
        rcon = Times(rcon, 2);
      } else if (nk > 6 && i % static_cast<size_t>(nk) == 4) {
        // Reached only with 32-byte keys (nk = 8), first at word 12.
        for (auto& b : t) b = Sbox(b);
      }
      for (size_t b = 0; b < 4; ++b)
        w[i][b] = static_cast<uint8_t>(w[i - static_cast<size_t>(nk)][b] ^ t[b]);
    }
    // Word i fills four bytes of round key i / 4: word 6 becomes bytes 8 to 11 of round key 1.
    for (size_t i = 0; i < w.size(); ++i) {
      for (size_t b = 0; b < 4; ++b) round_keys_[i / 4][4 * (i % 4) + b] = w[i][b];
    }
  }

  // Takes the encryption steps off in reverse, s being the working copy. The last round has no
  // MixColumns, so its key and InvShiftSub come off before the loop, which does nothing for one
  // round.
  Block Decrypt(Block s) const {
    AddRoundKey(s, rounds_);
    InvShiftSub(s);
    for (int32_t round = rounds_ - 1; round >= 1; --round) {
      // The key comes off before InvMixColumns because encryption adds it after mixing; swapping
      // the two would need a transformed round key.
      AddRoundKey(s, round);
      InvMixColumns(s);
      InvShiftSub(s);
    }
    AddRoundKey(s, 0);
    return s;
  }

 private:
  // Multiplication in GF(2^8) modulo x^8 + x^4 + x^3 + x + 1.
  static uint8_t Times(uint8_t a, uint8_t b) {
    uint8_t product = 0;
    for (; b != 0; b = static_cast<uint8_t>(b >> 1)) {
      if ((b & 1) != 0) product ^= a;
      // Doubles a for the next bit of b, reducing when the top bit falls out: 0x80 becomes 0x1b.
      a = static_cast<uint8_t>((a << 1) ^ ((a & 0x80) != 0 ? 0x1b : 0));
    }
    return product;
  }

  // Section 5.1.1 from its definition: the inverse, then the affine map.
  static uint8_t Sbox(uint8_t x) {
    uint8_t inverse = 0;
    // Tries every nonzero y; exactly one gives a product of 1. For x = 0 the loop is skipped and
    // the inverse stays 0.
    for (int y = 1; y < 256 && x != 0; ++y) {
      if (Times(x, static_cast<uint8_t>(y)) == 1) inverse = static_cast<uint8_t>(y);
    }
    uint8_t out = 0x63;
    for (int i = 0; i < 8; ++i) {
      // Bit i is the xor of five bits of the inverse, the mask dropping the rest. For x = 1 the
      // inverse is 1, bits 0 to 4 are set, and 0x63 ^ 0x1f = 0x7c.
      const int bit = ((inverse >> i) ^ (inverse >> ((i + 4) % 8)) ^ (inverse >> ((i + 5) % 8)) ^
                       (inverse >> ((i + 6) % 8)) ^ (inverse >> ((i + 7) % 8))) &
                      1;
      out = static_cast<uint8_t>(out ^ (bit << i));
    }
    return out;
  }

  void AddRoundKey(Block& s, int32_t round) const {
    for (size_t i = 0; i < 16; ++i) s[i] ^= round_keys_[static_cast<size_t>(round)][i];
  }

  // InvShiftRows (row r right by r columns) and InvSubBytes.
  void InvShiftSub(Block& s) const {
    Block t{};
    for (size_t c = 0; c < 4; ++c) {
      // Bytes change places, so the result is built in t. Byte 13 (row 1, column 3) wraps to
      // column 0 and lands in byte 1.
      for (size_t r = 0; r < 4; ++r) t[r + 4 * ((c + r) % 4)] = inverse_sbox_[s[r + 4 * c]];
    }
    s = t;
  }

  static void InvMixColumns(Block& s) {
    for (size_t c = 0; c < 4; ++c) {
      // Copied first, since each output byte needs all four original bytes of the column.
      const std::array<uint8_t, 4> a = {s[4 * c], s[4 * c + 1], s[4 * c + 2], s[4 * c + 3]};
      for (size_t r = 0; r < 4; ++r) {
        s[4 * c + r] =
            static_cast<uint8_t>(Times(a[r], 0x0e) ^ Times(a[(r + 1) % 4], 0x0b) ^
                                 Times(a[(r + 2) % 4], 0x0d) ^ Times(a[(r + 3) % 4], 0x09));
      }
    }
  }

  int32_t rounds_;
  std::array<Block, 15> round_keys_{};
  std::array<uint8_t, 256> inverse_sbox_{};
};

TEST(AesExampleTest, TheInverseCipherUndoesEveryRoundCount) {
  std::mt19937 random(2001);
  for (const size_t key_bytes : {16U, 24U, 32U}) {
    // Covers counts the standard has no vectors for, such as a 16-byte key with 11 to 14 rounds,
    // where only the separately written key expansion can confirm the result.
    for (int32_t rounds = 1; rounds <= 14; ++rounds) {
      for (int sample = 0; sample < 8; ++sample) {
        std::vector<uint8_t> key(key_bytes);
        Block plain{};
        for (auto& b : key) b = static_cast<uint8_t>(random());
        for (auto& b : plain) b = static_cast<uint8_t>(random());
        const Block cipher = Encrypt(key, plain, rounds);
        EXPECT_NE(cipher, plain);
        EXPECT_EQ(InverseCipher(key, rounds).Decrypt(cipher), plain)
            << 8 * key_bytes << " bits, " << rounds << " rounds";
      }
    }
  }
}

TEST(AesExampleTest, OtherKeyLengthsAndRoundCountsAreRefused) {
  const avalanche_primitive& aes = Aes();
  EXPECT_NO_THROW(ValidatePrimitive(aes, "aes"));
  KeyState state;
  const std::array<uint8_t, 64> key{};
  // 160 and 255 lie within the 128 to 256 range the primitive declares, so set_key itself must
  // refuse them. 0 and 15 are one past each end of the round range.
  for (const auto& [key_bits, rounds, result] :
       {std::tuple{160, 10, 1}, {255, 10, 1}, {128, 0, 2}, {256, 15, 2}, {192, 1, 0}}) {
    EXPECT_EQ(aes.set_key(state.bytes.data(), key.data(), key_bits, rounds), result)
        << key_bits << "/" << rounds;
  }
}

TEST(AesExampleTest, TheLoadedLibraryCountsAlikeOnEveryThreadCount) {
  const auto plugin = PluginPrimitive::Load(AVALANCHE_AES_PLUGIN);
  EXPECT_EQ(plugin->Name(), "AES");
  const RunSettings params = RunSettingsFor(128, 192, 7, 3, 3);
  const InputSets sets = testing::RandomSets(params, 7);
  const auto compiled_in = std::make_unique<AvalancheCounts>();
  CollectOptions options;
  options.threads = 1;
  CollectAvalanche(params, sets, PairCounterFactory([](const RunSettings& p) {
                     return MakePairCounter(p, Aes(), "aes");
                   }),
                   *compiled_in, options);
  // Three rounds (two with MixColumns) make every output bit hang on every
  // input bit.
  EXPECT_GT(compiled_in->FlipCounts.At(128, 1), 0);
  // The second index counts input bits, key bits after the 128 block bits, so 320 is the last key
  // bit. Without these two checks, runs that counted nothing would also compare equal.
  EXPECT_GT(compiled_in->FlipCounts.At(1, 128 + 192), 0);
  for (const int32_t threads : {1, 2, 7}) {
    // Fresh counts for each thread count, so that no run sees the results of the one before.
    const auto counts = std::make_unique<AvalancheCounts>();
    options.threads = threads;
    CollectAvalanche(params, sets, PluginCounterFactory(plugin), *counts, options);
    EXPECT_TRUE(*counts == *compiled_in) << threads << " threads";
  }
}

}  // namespace
}  // namespace avalanche
