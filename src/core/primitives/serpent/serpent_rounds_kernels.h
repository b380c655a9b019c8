// Internal to the primitive: the AVX2 kernels behind serpent_rounds.h, only
// to be called when the processor supports AVX2.
#pragma once

#include <span>

#include "core/primitives/serpent/serpent_fast.h"
#include "core/primitives/serpent/serpent_rounds.h"

namespace avalanche::serpent::rounds_avx2 {

void EncryptPasses(const SerpentSubKeys& sub_keys, std::span<LaneBlocks> groups, int first_pass,
                   int end_pass);
void EncryptPasses(std::span<const LaneSubKeys> sub_keys, std::span<LaneBlocks> groups,
                   int first_pass, int end_pass);
void FinishLanes(const SerpentSubKeys& sub_keys, std::span<LaneBlocks> groups);
void FinishLanes(std::span<const LaneSubKeys> sub_keys, std::span<LaneBlocks> groups);

}  // namespace avalanche::serpent::rounds_avx2
