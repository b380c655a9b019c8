// Random bytes from the operating system, for names no other process guesses.
#pragma once

#include <cstddef>

namespace avalanche::platform {

// Fills size bytes at bytes from the system's generator (getrandom without
// waiting; BCryptGenRandom on Windows); false when it gives none.
bool RandomBytes(void* bytes, size_t size);

}  // namespace avalanche::platform
