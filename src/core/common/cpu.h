// The instruction sets the fast paths are written for. The portable code runs
// everywhere; the others only where the processor reports them at run time.
#pragma once

namespace avalanche {

enum class Isa {
  kPortable,  // plain C++
  kAvx2,      // x86-64 with AVX2
};

// Whether this processor runs code written for isa (looked up once).
bool IsaSupported(Isa isa);

// The fastest instruction set this processor supports (looked up once).
Isa BestIsa();

}  // namespace avalanche
