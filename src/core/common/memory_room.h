// Whether a task that is about to take much memory has room for it: in the
// machine's memory and within the limits set on the process (RLIMIT_AS,
// RLIMIT_DATA). Memory that is mapped is not yet in use, and the system
// gives out more than it has (the OOM killer ends a process that then
// writes it all), so a task asks before it starts rather than fails half
// way.
#pragma once

#include <cstdint>
#include <limits>

namespace avalanche {

inline constexpr uint64_t kNoMemoryLimit = std::numeric_limits<uint64_t>::max();

// An amount of memory in both of its senses: bytes in memory (resident) and
// bytes of address space (mapped).
struct MemoryAmount {
  uint64_t resident = 0;
  uint64_t mapped = 0;
};

// What the process holds now: resident and mapped bytes, and of the mapped
// ones those that RLIMIT_DATA counts (its private writable memory). Zero
// where the system does not say.
struct MemoryUse {
  uint64_t resident = 0;
  uint64_t mapped = 0;
  uint64_t data = 0;
};

// kNoMemoryLimit where there is none.
struct MemoryLimits {
  uint64_t physical = kNoMemoryLimit;       // the machine's memory
  uint64_t address_space = kNoMemoryLimit;  // RLIMIT_AS
  uint64_t data = kNoMemoryLimit;           // RLIMIT_DATA
};

MemoryUse CurrentMemoryUse();
MemoryLimits CurrentMemoryLimits();

// What is left beside use: of the machine's memory for resident bytes, of
// the lower of the process's limits for mapped ones (zero where use is past
// them already).
MemoryAmount RoomLeft(const MemoryUse& use, const MemoryLimits& limits);

// NotEnoughMemoryError when need, on top of use, does not fit: its resident
// bytes into the machine's memory (the message then names the machine and
// use.resident + need.resident), its mapped bytes into a limit of the
// process (the message names that limit and what the process would then
// map or hold of it).
void RequireMemory(const MemoryAmount& need, const MemoryUse& use, const MemoryLimits& limits);

}  // namespace avalanche
