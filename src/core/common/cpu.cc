#include "core/common/cpu.h"

#include <cstdlib>
#include <string>

#if defined(__x86_64__) && defined(__GNUC__)
#include <cpuid.h>
#endif

#include "core/common/errors.h"

namespace avalanche {
namespace {

#if defined(__x86_64__) && defined(__GNUC__)
// The features that the sets need, read with CPUID and XGETBV themselves:
// __builtin_cpu_supports would link in the library's start-up routine that
// reads every feature there is, at every start of the program, whether it
// asks or not, and under virtualisation each CPUID is a trap to the
// hypervisor: some dozens of microseconds of every run.
struct Features {
  bool avx2 = false;
  bool avx512 = false;  // every one of kAvx512's
};

Features ReadFeatures() {
  unsigned eax = 0;
  unsigned ebx = 0;
  unsigned ecx = 0;
  unsigned edx = 0;
  // Three CPUIDs in all: the highest leaf, then leaves 1 and 7.
  const unsigned highest_leaf = __get_cpuid_max(0, nullptr);
  if (highest_leaf < 7) return {};
  __cpuid(1, eax, ebx, ecx, edx);
  constexpr unsigned kOsxsave = 1U << 27U;
  constexpr unsigned kAvx = 1U << 28U;
  if ((ecx & kOsxsave) == 0 || (ecx & kAvx) == 0) return {};
  // The registers' state that the system saves: XMM and YMM (bits 1, 2),
  // and for AVX-512 the mask registers and both halves of ZMM (5 to 7).
  unsigned xcr0_low = 0;
  unsigned xcr0_high = 0;
  __asm__("xgetbv" : "=a"(xcr0_low), "=d"(xcr0_high) : "c"(0));
  const bool ymm_saved = (xcr0_low & 0x6U) == 0x6U;
  const bool zmm_saved = (xcr0_low & 0xE6U) == 0xE6U;
  __cpuid_count(7, 0, eax, ebx, ecx, edx);
  const auto has = [](unsigned reg, unsigned bit) { return (reg & (1U << bit)) != 0; };
  Features features;
  features.avx2 = ymm_saved && has(ebx, 5);
  features.avx512 = zmm_saved && has(ebx, 16) /* F */ && has(ebx, 17) /* DQ */ &&
                    has(ebx, 30) /* BW */ && has(ebx, 31) /* VL */ && has(ecx, 1) /* VBMI */ &&
                    has(ecx, 12) /* BITALG */ && has(ecx, 14) /* VPOPCNTDQ */;
  return features;
}
#endif

bool ProcessorHas(Isa isa) {
#if defined(__x86_64__) && defined(__GNUC__)
  static const Features features = ReadFeatures();
  switch (isa) {
    case Isa::kPortable:
      return true;
    case Isa::kAvx2:
      return features.avx2;
    case Isa::kAvx512:
      return features.avx512;
  }
  return false;
#else
  return isa == Isa::kPortable;
#endif
}

Isa ChosenIsa() {
  Isa fastest = Isa::kPortable;
  for (const Isa isa : kEveryIsa) {
    if (IsaSupported(isa)) fastest = isa;
  }
  const char* forced = std::getenv("AVALANCHE_ISA");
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
    for (const Isa each : kEveryIsa) has[static_cast<size_t>(each)] = ProcessorHas(each);
    return has;
  }();
  return supported[static_cast<size_t>(isa)];
}

bool IsaRuns(Isa isa, Isa wanted) {
  return isa >= wanted && IsaSupported(wanted);
}

Isa BestIsa() {
  static const Isa best = ChosenIsa();
  return best;
}

}  // namespace avalanche
