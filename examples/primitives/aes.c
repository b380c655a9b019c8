/* AES (FIPS-197) as a primitive for the avalanche bench: 128-bit blocks,
   128-, 192- and 256-bit keys, 1 to 14 rounds.

   Byte i of the bench's block is AES input byte i (state row i mod 4,
   column i / 4) and byte i of the output is AES output byte i; byte i of the
   bench's key is AES key byte i. The bench's bit n of a byte is the bit of
   weight 2^(n - 1), the same bit that FIPS-197 writes as b_(n - 1).

   r rounds are the standard's cipher cut short: the initial AddRoundKey, r - 1
   full rounds and a last round without MixColumns, so 10, 12 and 14 rounds
   are AES-128, AES-192 and AES-256. The key expansion makes the r + 1 round
   keys r needs; past the standard's count (an AES-128 key with 11 to 14
   rounds, say) it simply continues, as its recurrence does for any count.

   Build: cc -O2 -shared -fPIC -I<bench>/include aes.c -o aes.so */
#include <stdint.h>
#include <string.h>

#include "avalanche/primitive.h"

enum { kMaxRounds = 14 };

typedef struct {
  int32_t rounds;
  uint8_t round_keys[kMaxRounds + 1][16];
} aes_key_state;

/* The S-box: the multiplicative inverse in GF(2^8) (0 for 0) followed by the
   affine transformation of FIPS-197 section 5.1.1. */
static const uint8_t kSbox[256] = {
    0x63, 0x7c, 0x77, 0x7b, 0xf2, 0x6b, 0x6f, 0xc5, 0x30, 0x01, 0x67, 0x2b, 0xfe, 0xd7, 0xab, 0x76,
    0xca, 0x82, 0xc9, 0x7d, 0xfa, 0x59, 0x47, 0xf0, 0xad, 0xd4, 0xa2, 0xaf, 0x9c, 0xa4, 0x72, 0xc0,
    0xb7, 0xfd, 0x93, 0x26, 0x36, 0x3f, 0xf7, 0xcc, 0x34, 0xa5, 0xe5, 0xf1, 0x71, 0xd8, 0x31, 0x15,
    0x04, 0xc7, 0x23, 0xc3, 0x18, 0x96, 0x05, 0x9a, 0x07, 0x12, 0x80, 0xe2, 0xeb, 0x27, 0xb2, 0x75,
    0x09, 0x83, 0x2c, 0x1a, 0x1b, 0x6e, 0x5a, 0xa0, 0x52, 0x3b, 0xd6, 0xb3, 0x29, 0xe3, 0x2f, 0x84,
    0x53, 0xd1, 0x00, 0xed, 0x20, 0xfc, 0xb1, 0x5b, 0x6a, 0xcb, 0xbe, 0x39, 0x4a, 0x4c, 0x58, 0xcf,
    0xd0, 0xef, 0xaa, 0xfb, 0x43, 0x4d, 0x33, 0x85, 0x45, 0xf9, 0x02, 0x7f, 0x50, 0x3c, 0x9f, 0xa8,
    0x51, 0xa3, 0x40, 0x8f, 0x92, 0x9d, 0x38, 0xf5, 0xbc, 0xb6, 0xda, 0x21, 0x10, 0xff, 0xf3, 0xd2,
    0xcd, 0x0c, 0x13, 0xec, 0x5f, 0x97, 0x44, 0x17, 0xc4, 0xa7, 0x7e, 0x3d, 0x64, 0x5d, 0x19, 0x73,
    0x60, 0x81, 0x4f, 0xdc, 0x22, 0x2a, 0x90, 0x88, 0x46, 0xee, 0xb8, 0x14, 0xde, 0x5e, 0x0b, 0xdb,
    0xe0, 0x32, 0x3a, 0x0a, 0x49, 0x06, 0x24, 0x5c, 0xc2, 0xd3, 0xac, 0x62, 0x91, 0x95, 0xe4, 0x79,
    0xe7, 0xc8, 0x37, 0x6d, 0x8d, 0xd5, 0x4e, 0xa9, 0x6c, 0x56, 0xf4, 0xea, 0x65, 0x7a, 0xae, 0x08,
    0xba, 0x78, 0x25, 0x2e, 0x1c, 0xa6, 0xb4, 0xc6, 0xe8, 0xdd, 0x74, 0x1f, 0x4b, 0xbd, 0x8b, 0x8a,
    0x70, 0x3e, 0xb5, 0x66, 0x48, 0x03, 0xf6, 0x0e, 0x61, 0x35, 0x57, 0xb9, 0x86, 0xc1, 0x1d, 0x9e,
    0xe1, 0xf8, 0x98, 0x11, 0x69, 0xd9, 0x8e, 0x94, 0x9b, 0x1e, 0x87, 0xe9, 0xce, 0x55, 0x28, 0xdf,
    0x8c, 0xa1, 0x89, 0x0d, 0xbf, 0xe6, 0x42, 0x68, 0x41, 0x99, 0x2d, 0x0f, 0xb0, 0x54, 0xbb, 0x16,
};

/* Multiplication by x (that is {02}) modulo x^8 + x^4 + x^3 + x + 1. */
static uint8_t xtime(uint8_t b) {
  return (uint8_t)((b << 1) ^ ((b >> 7) * 0x1b));
}

/* Returns 1 for a key length other than 128, 192 or 256 bits and 2 for a
   round count outside 1..14. */
static int aes_set_key(void* key_state, const uint8_t* key, int32_t key_bits, int32_t rounds) {
  aes_key_state* state = (aes_key_state*)key_state;
  if (key_bits != 128 && key_bits != 192 && key_bits != 256) return 1;
  if (rounds < 1 || rounds > kMaxRounds) return 2;
  /* FIPS-197 section 5.2: words w[0 .. 4 (rounds + 1) - 1], the first Nk
     the key itself; word i is bytes 4 (i mod 4) .. of round key i / 4. */
  const int nk = key_bits / 32;
  const int words = 4 * (rounds + 1);
  uint8_t* w = &state->round_keys[0][0];
  memcpy(w, key, (size_t)(4 * nk));
  uint8_t rcon = 1;
  for (int i = nk; i < words; ++i) {
    uint8_t t[4];
    memcpy(t, w + 4 * (i - 1), 4);
    if (i % nk == 0) {
      /* RotWord, SubWord, then Rcon[i / Nk] = x^(i / Nk - 1) on the first byte. */
      const uint8_t first = t[0];
      t[0] = (uint8_t)(kSbox[t[1]] ^ rcon);
      t[1] = kSbox[t[2]];
      t[2] = kSbox[t[3]];
      t[3] = kSbox[first];
      rcon = xtime(rcon);
    } else if (nk > 6 && i % nk == 4) {
      for (int b = 0; b < 4; ++b) t[b] = kSbox[t[b]];
    }
    for (int b = 0; b < 4; ++b) w[4 * i + b] = (uint8_t)(w[4 * (i - nk) + b] ^ t[b]);
  }
  state->rounds = rounds;
  return 0;
}

static void add_round_key(uint8_t s[16], const uint8_t k[16]) {
  for (int i = 0; i < 16; ++i) s[i] ^= k[i];
}

/* SubBytes and ShiftRows in one: row r moves left by r columns, so output
   byte r + 4c is input byte r + 4 ((c + r) mod 4). */
static void sub_shift(uint8_t s[16]) {
  uint8_t t[16];
  for (int c = 0; c < 4; ++c) {
    for (int r = 0; r < 4; ++r) t[r + 4 * c] = kSbox[s[r + 4 * ((c + r) % 4)]];
  }
  memcpy(s, t, 16);
}

/* Each column times {03}x^3 + {01}x^2 + {01}x + {02} modulo x^4 + 1. */
static void mix_columns(uint8_t s[16]) {
  for (int c = 0; c < 4; ++c) {
    uint8_t* col = s + 4 * c;
    const uint8_t a0 = col[0], a1 = col[1], a2 = col[2], a3 = col[3];
    const uint8_t all = (uint8_t)(a0 ^ a1 ^ a2 ^ a3);
    col[0] = (uint8_t)(a0 ^ all ^ xtime((uint8_t)(a0 ^ a1)));
    col[1] = (uint8_t)(a1 ^ all ^ xtime((uint8_t)(a1 ^ a2)));
    col[2] = (uint8_t)(a2 ^ all ^ xtime((uint8_t)(a2 ^ a3)));
    col[3] = (uint8_t)(a3 ^ all ^ xtime((uint8_t)(a3 ^ a0)));
  }
}

/* Encrypts with the round count of the prepared key (the bench passes the
   same count to both calls). */
static void aes_encrypt(const void* key_state, uint8_t* block, int32_t block_bits, int32_t rounds) {
  const aes_key_state* state = (const aes_key_state*)key_state;
  (void)block_bits; /* always 128 */
  (void)rounds;
  add_round_key(block, state->round_keys[0]);
  for (int32_t round = 1; round < state->rounds; ++round) {
    sub_shift(block);
    mix_columns(block);
    add_round_key(block, state->round_keys[round]);
  }
  sub_shift(block);
  add_round_key(block, state->round_keys[state->rounds]);
}

static const avalanche_primitive kAes = {
    AVALANCHE_PRIMITIVE_ABI,
    "AES",
    128,
    128,
    128, /* block bits */
    128,
    256,
    128, /* key bits: 128, 192 or 256; others are refused */
    kMaxRounds,
    10,
    sizeof(aes_key_state),
    aes_set_key,
    aes_encrypt,
};

const avalanche_primitive* avalanche_primitive_v1(void) {
  return &kAes;
}
