/*
 * Holds the shared generator, built with seed 0 on first use.
 */
#include "core/common/random.h"

namespace avalanche {

Generator& GlobalGenerator() {
  static Generator generator;
  return generator;
}

}  // namespace avalanche
