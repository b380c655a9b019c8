/* The interface of a primitive loaded at run time: a shared library that
   exports avalanche_primitive_v1. Usable from C99 and C++. Fields are only
   ever added at the end, so a library built against this version keeps
   working. */
#ifndef AVALANCHE_PRIMITIVE_H
#define AVALANCHE_PRIMITIVE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define AVALANCHE_PRIMITIVE_ABI 1

typedef struct avalanche_primitive {
  uint32_t abi;                 /* AVALANCHE_PRIMITIVE_ABI */
  const char* name;             /* shown in reports, JSON, pictures */
  int32_t min_block_bits, max_block_bits, default_block_bits;  /* within 8..512 */
  int32_t min_key_bits, max_key_bits, default_key_bits;        /* within 8..512 */
  int32_t max_rounds, default_rounds;                          /* within 1..128 */
  size_t key_state_bytes;       /* storage the program provides for one prepared key */
  /* Prepares a key: key holds key_bits in (key_bits + 7) / 8 bytes, in the program's
     bit numbering, bits past key_bits zero. Returns 0, or nonzero for a key it refuses. */
  int (*set_key)(void* key_state, const uint8_t* key, int32_t key_bits, int32_t rounds);
  /* Encrypts one block in place under a prepared key; bytes and bits as for the key. */
  void (*encrypt)(const void* key_state, uint8_t* block, int32_t block_bits, int32_t rounds);
} avalanche_primitive;

/* How the symbol leaves the library: a DLL exports only what is marked so
   (MSVC always; MinGW once anything is marked). Elsewhere every global
   symbol is exported. */
#if defined(_WIN32)
#define AVALANCHE_PRIMITIVE_EXPORT __declspec(dllexport)
#else
#define AVALANCHE_PRIMITIVE_EXPORT
#endif

/* The one symbol a plugin exports. The program numbers bits from 1: bit n is
   bit (n - 1) mod 8, counted from the least significant, of byte
   (n - 1) / 8. Each key state it hands over is aligned to 64 bytes and used
   by one thread at a time, so set_key and encrypt need only be reentrant on
   distinct states. */
AVALANCHE_PRIMITIVE_EXPORT const avalanche_primitive* avalanche_primitive_v1(void);

#ifdef __cplusplus
}
#endif

#endif /* AVALANCHE_PRIMITIVE_H */
