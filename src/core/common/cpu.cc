/*
 * Finds out which instruction sets the processor has and picks the one for the fast paths.
 * ProcessorHas asks the processor, IsaSupported keeps the answers for the life of the process, and
 * ChosenIsa weighs them against the AVALANCHE_ISA variable. BestIsa keeps that choice, so a later
 * change to the variable has no effect.
 */
#include "core/common/cpu.h"

#include <cstdlib>
#include <string>

#include "core/common/errors.h"

namespace avalanche {
namespace {

bool ProcessorHas(Isa isa) {
#if defined(__x86_64__) && defined(__GNUC__)
  switch (isa) {
    case Isa::kPortable:
      return true;
    case Isa::kAvx2:
      return __builtin_cpu_supports("avx2") != 0;
    case Isa::kAvx512:
      // All the extensions must be present, because code for this set may use any of them.
      return __builtin_cpu_supports("avx512f") != 0 && __builtin_cpu_supports("avx512bw") != 0 &&
             __builtin_cpu_supports("avx512vl") != 0 && __builtin_cpu_supports("avx512dq") != 0 &&
             __builtin_cpu_supports("avx512vpopcntdq") != 0 &&
             __builtin_cpu_supports("avx512bitalg") != 0 &&
             __builtin_cpu_supports("avx512vbmi") != 0;
  }
  return false;
#else
  return isa == Isa::kPortable;
#endif
}

Isa ChosenIsa() {
  Isa fastest = Isa::kPortable;
  // kEveryIsa runs from the slowest set to the fastest, so the last supported one wins.
  for (const Isa isa : kEveryIsa) {
    if (IsaSupported(isa)) fastest = isa;
  }
  const char* forced = std::getenv("AVALANCHE_ISA");
  // An empty variable counts as unset.
  if (forced == nullptr || *forced == '\0') return fastest;
  const std::optional<Isa> named = IsaNamed(forced);
  if (!named) {
    throw Failure("AVALANCHE_ISA=" + std::string(forced) + ": expected portable, avx2 or avx512");
  }
  if (!IsaSupported(*named)) {
    throw Failure("AVALANCHE_ISA=" + std::string(forced) + ": this processor does not support it");
  }
  return *named;
}

}  // namespace

std::string_view IsaName(Isa isa) {
  switch (isa) {
    case Isa::kPortable:
      return "portable";
    case Isa::kAvx2:
      return "avx2";
    case Isa::kAvx512:
      return "avx512";
  }
  return "portable";
}

std::optional<Isa> IsaNamed(std::string_view name) {
  for (const Isa isa : kEveryIsa) {
    if (IsaName(isa) == name) return isa;
  }
  return std::nullopt;
}

bool IsaSupported(Isa isa) {
  static const std::array<bool, kEveryIsa.size()> supported = [] {
    std::array<bool, kEveryIsa.size()> has{};
    // The enum value is the index, so the enumerators must stay numbered from 0 without gaps.
    for (const Isa each : kEveryIsa) has[static_cast<size_t>(each)] = ProcessorHas(each);
    return has;
  }();
  return supported[static_cast<size_t>(isa)];
}

bool IsaRuns(Isa isa, Isa wanted) {
  // The comparison relies on the order of the enumerators: kAvx512 asked for and kAvx2 wanted is 2
  // >= 1, which leaves only the processor to check.
  return isa >= wanted && IsaSupported(wanted);
}

Isa BestIsa() {
  // When ChosenIsa throws, the static stays uninitialized and the next call tries again.
  static const Isa best = ChosenIsa();
  return best;
}

}  // namespace avalanche
