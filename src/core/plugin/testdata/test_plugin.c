/* Primitives for the loader's and the counting's tests, one per build: the
   definitions given at compile time pick a fault, none gives a working
   primitive that reports every broken promise of the program through
   test_plugin_violations. */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "avalanche/primitive.h"

#if defined(_WIN32)
#define EXPORT __declspec(dllexport)
#else
#define EXPORT __attribute__((visibility("default")))
#endif

static unsigned long violations;

/* How often the program broke a promise: a key state off a 64-byte boundary
   or not prepared, or a set bit past the length of a block or key. */
EXPORT unsigned long test_plugin_violations(void) {
  return __atomic_load_n(&violations, __ATOMIC_SEQ_CST);
}

static void violated(void) {
  __atomic_fetch_add(&violations, 1, __ATOMIC_SEQ_CST);
}

static void check_tail(const uint8_t* bytes, int32_t bits) {
  if (bits % 8 != 0 && (bytes[bits / 8] >> (bits % 8)) != 0) violated();
}

/* A crash part-way through the counting, on whichever thread makes the
   300th call, of the kind the definitions pick. */
#if defined(CRASH_IN_ENCRYPT) || defined(CRASH_IN_SET_KEY) || defined(ABORT_IN_ENCRYPT)
#include <stdlib.h>
static unsigned long calls;
static volatile uintptr_t nowhere = 0;
static void crash_at_some_call(void) {
  if (__atomic_add_fetch(&calls, 1, __ATOMIC_SEQ_CST) == 300) {
#ifdef ABORT_IN_ENCRYPT
    abort();
#else
    *(volatile int*)nowhere = 1;
#endif
  }
}
#endif

enum { kMagic = 0x5eed };

typedef struct {
  uint32_t magic;
  int32_t key_bits;
  int32_t rounds;
  uint8_t key[64];
} state_t;

__attribute__((unused)) static int set_key(void* key_state, const uint8_t* key, int32_t key_bits,
                                           int32_t rounds) {
  state_t* state = (state_t*)key_state;
  if ((uintptr_t)key_state % 64 != 0) violated();
  check_tail(key, key_bits);
#ifdef CRASH_IN_SET_KEY
  crash_at_some_call();
#endif
#ifdef REFUSE_ZERO_KEY
  if (key[0] == 0) return 7;
#endif
  state->magic = kMagic;
  state->key_bits = key_bits;
  state->rounds = rounds;
  memset(state->key, 0, sizeof state->key);
  /* Each prepared byte depends on the key bytes before it, so that using a
     stale state shows in the counts. */
  uint8_t chain = 0x3c;
  for (int32_t i = 0; i < (key_bits + 7) / 8; ++i) {
    chain = (uint8_t)(chain * 5u + key[i] + 1u);
    state->key[i] = chain;
  }
  return 0;
}

__attribute__((unused)) static void encrypt(const void* key_state, uint8_t* block,
                                            int32_t block_bits, int32_t rounds) {
  const state_t* state = (const state_t*)key_state;
  if ((uintptr_t)key_state % 64 != 0 || state->magic != kMagic || state->rounds != rounds) {
    violated();
  }
  check_tail(block, block_bits);
#if defined(CRASH_IN_ENCRYPT) || defined(ABORT_IN_ENCRYPT)
  crash_at_some_call();
#endif
  const int32_t bytes = (block_bits + 7) / 8;
  const int32_t key_bytes = (state->key_bits + 7) / 8;
  for (int32_t r = 0; r < rounds; ++r) {
    uint8_t carry = (uint8_t)r;
    for (int32_t i = 0; i < bytes; ++i) {
      uint8_t x = (uint8_t)(block[i] ^ state->key[(i + r) % key_bytes] ^ carry);
      x = (uint8_t)((x << 3 | x >> 5) + 0x2b);
      block[i] = x;
      carry = x;
    }
    block[0] ^= carry;
  }
  if (block_bits % 8 != 0) block[bytes - 1] &= (uint8_t)((1u << (block_bits % 8)) - 1u);
}

#ifdef ABORT_ON_KEY
/* Ends the process at the first key it is given: a run that has to fail
   before its counting shows that it did by its exit. */
static int aborting_set_key(void* key_state, const uint8_t* key, int32_t key_bits, int32_t rounds) {
  (void)key_state;
  (void)key;
  (void)key_bits;
  (void)rounds;
  abort();
}
#define SET_KEY aborting_set_key
#endif

#if defined(NULL_NAME)
#define NAME NULL
#elif defined(EMPTY_NAME)
#define NAME ""
#elif defined(CP1251_NAME)
/* "Кузнечик" in Windows-1251: bytes that are not UTF-8. */
#define NAME "\xCA\xF3\xE7\xED\xE5\xF7\xE8\xEA"
#elif defined(CSV_QUOTED_NAME)
/* A comma and double quotes, which a CSV field has to quote. */
#define NAME "AES,128 \"x\""
#elif defined(NEWLINE_NAME)
#define NAME "first line\nsecond line"
#else
#define NAME "test mixer"
#endif
#ifndef ABI
#define ABI AVALANCHE_PRIMITIVE_ABI
#endif
#ifndef BLOCK_RANGE
#define BLOCK_RANGE 8, 512, 64
#endif
#ifndef KEY_RANGE
#define KEY_RANGE 8, 512, 64
#endif
#ifndef ROUNDS
#define ROUNDS 128, 4
#endif
#ifndef STATE_BYTES
#define STATE_BYTES sizeof(state_t)
#endif
#ifndef SET_KEY
#define SET_KEY set_key
#endif
#ifndef ENCRYPT
#define ENCRYPT encrypt
#endif

__attribute__((unused)) static const avalanche_primitive description = {
    ABI, NAME, BLOCK_RANGE, KEY_RANGE, ROUNDS, STATE_BYTES, SET_KEY, ENCRYPT};

#ifndef NO_SYMBOL
EXPORT const avalanche_primitive* avalanche_primitive_v1(void) {
#ifdef NULL_DESCRIPTION
  return NULL;
#else
  return &description;
#endif
}
#else
EXPORT const avalanche_primitive* avalanche_primitive_v2(void) {
  return &description;
}
#endif
