#include "core/common/cpu.h"

namespace avalanche {

bool IsaSupported(Isa isa) {
  switch (isa) {
    case Isa::kPortable:
      return true;
    case Isa::kAvx2:
#if defined(__x86_64__) && defined(__GNUC__)
    {
      static const bool supported = __builtin_cpu_supports("avx2") != 0;
      return supported;
    }
#else
      return false;
#endif
  }
  return false;
}

Isa BestIsa() {
  static const Isa best = IsaSupported(Isa::kAvx2) ? Isa::kAvx2 : Isa::kPortable;
  return best;
}

}  // namespace avalanche
