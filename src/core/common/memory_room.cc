#include "core/common/memory_room.h"

#include <algorithm>
#include <fstream>

#include "core/common/errors.h"

#if defined(__unix__)
#include <sys/resource.h>
#include <unistd.h>
#elif defined(_WIN32)
#include <windows.h>
// After windows.h, which it needs.
#include <psapi.h>
#endif

namespace avalanche {
namespace {

// a + b, kNoMemoryLimit when that does not fit.
uint64_t SaturatedSum(uint64_t a, uint64_t b) {
  return a > kNoMemoryLimit - b ? kNoMemoryLimit : a + b;
}

uint64_t Left(uint64_t limit, uint64_t used) {
  return limit > used ? limit - used : 0;
}

#if defined(__unix__)
uint64_t SoftLimit(int resource) {
  rlimit limit{};
  if (getrlimit(resource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return kNoMemoryLimit;
  return static_cast<uint64_t>(limit.rlim_cur);
}
#endif

}  // namespace

MemoryUse CurrentMemoryUse() {
  MemoryUse use;
#if defined(__linux__)
  // In pages: size, resident, shared, text, lib, data (with the stack), dt.
  std::ifstream statm("/proc/self/statm");
  uint64_t size = 0;
  uint64_t resident = 0;
  uint64_t shared = 0;
  uint64_t text = 0;
  uint64_t lib = 0;
  uint64_t data = 0;
  if (statm >> size >> resident >> shared >> text >> lib >> data) {
    const auto page = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
    use = {resident * page, size * page, data * page};
  }
#elif defined(_WIN32)
  // The working set is what is in memory; the commit charge (the private
  // bytes, which wine reports only here) is what the process maps for
  // itself, on which Windows sets no limit.
  PROCESS_MEMORY_COUNTERS counters{};
  if (::GetProcessMemoryInfo(::GetCurrentProcess(), &counters, sizeof counters)) {
    use = {counters.WorkingSetSize, counters.PagefileUsage, counters.PagefileUsage};
  }
#endif
  return use;
}

MemoryLimits CurrentMemoryLimits() {
  MemoryLimits limits;
#if defined(__unix__)
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long page = sysconf(_SC_PAGE_SIZE);
  if (pages > 0 && page > 0)
    limits.physical = static_cast<uint64_t>(pages) * static_cast<uint64_t>(page);
  limits.address_space = SoftLimit(RLIMIT_AS);
  limits.data = SoftLimit(RLIMIT_DATA);
#elif defined(_WIN32)
  MEMORYSTATUSEX status{};
  status.dwLength = sizeof status;
  if (::GlobalMemoryStatusEx(&status)) {
    limits.physical = status.ullTotalPhys;
    limits.address_space = status.ullTotalVirtual;
  }
#endif
  return limits;
}

MemoryAmount RoomLeft(const MemoryUse& use, const MemoryLimits& limits) {
  return {Left(limits.physical, use.resident),
          std::min(Left(limits.address_space, use.mapped), Left(limits.data, use.data))};
}

void RequireMemory(const MemoryAmount& need, const MemoryUse& use, const MemoryLimits& limits) {
  using Room = NotEnoughMemoryError::Room;
  const uint64_t resident = SaturatedSum(use.resident, need.resident);
  if (resident > limits.physical)
    throw NotEnoughMemoryError(resident, limits.physical, Room::kMachine);
  const uint64_t mapped = SaturatedSum(use.mapped, need.mapped);
  if (mapped > limits.address_space) {
    throw NotEnoughMemoryError(mapped, limits.address_space, Room::kProcessLimit);
  }
  const uint64_t data = SaturatedSum(use.data, need.mapped);
  if (data > limits.data) throw NotEnoughMemoryError(data, limits.data, Room::kProcessLimit);
}

}  // namespace avalanche
