// The instruction sets the fast paths are written for. The portable code runs
// everywhere; the others only where the processor reports them at run time.
// Every path gives the same results bit for bit; only the speed differs.
#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace avalanche {

// Ordered: code written for one set runs on a processor that has a later one.
enum class Isa {
  kPortable,  // plain C++
  kAvx2,      // x86-64 with AVX2
  kAvx512,    // x86-64 with AVX-512 F, BW, VL, DQ, VPOPCNTDQ, BITALG and VBMI
};

inline constexpr std::array<Isa, 3> kEveryIsa = {Isa::kPortable, Isa::kAvx2, Isa::kAvx512};

// "portable", "avx2" or "avx512": the names AVALANCHE_ISA takes.
std::string_view IsaName(Isa isa);

// The instruction set named `name` (see IsaName); nullopt for another text.
std::optional<Isa> IsaNamed(std::string_view name);

// Whether this processor runs code written for isa (looked up once).
bool IsaSupported(Isa isa);

// Whether code written for `wanted` may run where the caller asked for isa:
// isa is wanted or a later set, and the processor has wanted.
bool IsaRuns(Isa isa, Isa wanted);

// The instruction set the fast paths use: the fastest this processor
// supports, or the one the environment variable AVALANCHE_ISA names, which
// tests and benchmarks set to compare the paths. Looked up once; RangeError
// when AVALANCHE_ISA names no set or one the processor lacks.
Isa BestIsa();

}  // namespace avalanche
