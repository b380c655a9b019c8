/*
 * Asks the operating system for random bytes and reports whether the whole request was met.
 */
#include "core/common/platform_random.h"

#if defined(_WIN32)
#include <windows.h>
// After windows.h, which it needs.
#include <bcrypt.h>
#else
#include <sys/random.h>
#include <sys/types.h>
#endif

namespace avalanche::platform {

bool RandomBytes(void* bytes, size_t size) {
#if defined(_WIN32)
  return BCryptGenRandom(nullptr, static_cast<PUCHAR>(bytes), static_cast<ULONG>(size),
                         BCRYPT_USE_SYSTEM_PREFERRED_RNG) == 0;
#else
  // A partial count or -1 fails this comparison, so a half-filled buffer is not reported as
  // success.
  return ::getrandom(bytes, size, GRND_NONBLOCK) == static_cast<ssize_t>(size);
#endif
}

}  // namespace avalanche::platform
