/* A primitive that fails every avalanche criterion on purpose: the block
   xored with the key. Inverting block bit n changes output bit n alone, and
   inverting a key bit changes the one block bit it is xored into, so the
   bench shows what no diffusion looks like. Rounds change nothing.

   Byte i of the block is xored with byte i mod k of the key, k being the
   key's byte count (the bench clears the key bits past its length).

   Build: cc -O2 -shared -fPIC -I<bench>/include weak_xor.c -o weak_xor.so */
#include <stdint.h>
#include <string.h>

#include "avalanche/primitive.h"

typedef struct {
  int32_t key_bytes;
  uint8_t key[64];
} xor_key_state;

static int xor_set_key(void* key_state, const uint8_t* key, int32_t key_bits, int32_t rounds) {
  xor_key_state* state = (xor_key_state*)key_state;
  (void)rounds;
  state->key_bytes = (key_bits + 7) / 8;
  memcpy(state->key, key, (size_t)state->key_bytes);
  return 0;
}

static void xor_encrypt(const void* key_state, uint8_t* block, int32_t block_bits, int32_t rounds) {
  const xor_key_state* state = (const xor_key_state*)key_state;
  (void)rounds;
  const int32_t bytes = (block_bits + 7) / 8;
  for (int32_t i = 0; i < bytes; ++i) block[i] ^= state->key[i % state->key_bytes];
  /* Block bits past the length stay clear. */
  if (block_bits % 8 != 0) block[bytes - 1] &= (uint8_t)((1u << (block_bits % 8)) - 1u);
}

static const avalanche_primitive kWeakXor = {
    AVALANCHE_PRIMITIVE_ABI,
    "weak_xor",
    8,
    512,
    64, /* block bits */
    8,
    512,
    64, /* key bits */
    128,
    1, /* rounds */
    sizeof(xor_key_state),
    xor_set_key,
    xor_encrypt,
};

const avalanche_primitive* avalanche_primitive_v1(void) {
  return &kWeakXor;
}
