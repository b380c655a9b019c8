// Timings of the primitives and of the counting. Run through the `bench`
// target; see the README's "Benchmarks" section.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <random>
#include <vector>

#include "core/common/cpu.h"
#include "core/primitives/encrypt_block.h"
#include "core/primitives/serpent/serpent.h"
#include "core/primitives/skipjack2/skipjack2.h"

#if defined(AVALANCHE_BENCH_BOTAN)
#include <botan/block_cipher.h>
#endif

namespace avalanche {
namespace {

// A ring of buffers with random bytes, so that successive iterations see
// different inputs.
constexpr size_t kRing = 64;

std::vector<TWorkBuf> RandomBuffers(uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<TWorkBuf> buffers(kRing);
  for (auto& buffer : buffers) {
    for (auto& byte : buffer) byte = static_cast<uint8_t>(random());
  }
  return buffers;
}

// One EncryptBlock of the primitive with the index range(0), range(1) rounds.
void BM_EncryptBlock(benchmark::State& state) {
  const auto primitive = static_cast<Primitive>(state.range(0));
  const auto rounds = static_cast<uint8_t>(state.range(1));
  state.SetLabel(std::string(PrimitiveName(primitive)));
  auto blocks = RandomBuffers(1);
  const auto keys = RandomBuffers(2);
  size_t i = 0;
  for (auto _ : state) {
    EncryptBlock(primitive, blocks[i % kRing], keys[i % kRing], rounds);
    benchmark::DoNotOptimize(blocks[i % kRing]);
    ++i;
  }
}
BENCHMARK(BM_EncryptBlock)
    ->ArgsProduct({{0, 1, 2, 3, 4, 5}, {1, 8, 32}})
    ->ArgNames({"primitive", "rounds"});

// SerpentSetKey + SerpentEncrypt: one key setup and one block, 32 rounds.
void BM_SerpentSetKeyEncrypt(benchmark::State& state) {
  auto blocks = RandomBuffers(3);
  const auto keys = RandomBuffers(4);
  size_t i = 0;
  for (auto _ : state) {
    SerpentSetKey(keys[i % kRing]);
    SerpentEncrypt(blocks[i % kRing], 32);
    benchmark::DoNotOptimize(blocks[i % kRing]);
    ++i;
  }
}
BENCHMARK(BM_SerpentSetKeyEncrypt);

void BM_SerpentSetKey(benchmark::State& state) {
  const auto keys = RandomBuffers(5);
  size_t i = 0;
  for (auto _ : state) {
    SerpentSetKey(keys[i % kRing]);
    benchmark::DoNotOptimize(SubKeys);
    ++i;
  }
}
BENCHMARK(BM_SerpentSetKey);

void BM_SerpentEncrypt(benchmark::State& state) {
  auto blocks = RandomBuffers(6);
  SerpentSetKey(RandomBuffers(7)[0]);
  size_t i = 0;
  for (auto _ : state) {
    SerpentEncrypt(blocks[i % kRing], 32);
    benchmark::DoNotOptimize(blocks[i % kRing]);
    ++i;
  }
}
BENCHMARK(BM_SerpentEncrypt);

#if defined(AVALANCHE_BENCH_BOTAN)
// Botan's Serpent: one key setup and one block.
void BM_BotanSerpentSetKeyEncrypt(benchmark::State& state) {
  const auto cipher = Botan::BlockCipher::create_or_throw("Serpent");
  auto blocks = RandomBuffers(3);
  const auto keys = RandomBuffers(4);
  size_t i = 0;
  for (auto _ : state) {
    cipher->set_key(keys[i % kRing].data(), 32);
    cipher->encrypt(blocks[i % kRing].data());
    benchmark::DoNotOptimize(blocks[i % kRing]);
    ++i;
  }
}
BENCHMARK(BM_BotanSerpentSetKeyEncrypt);

void BM_BotanSerpentEncrypt(benchmark::State& state) {
  const auto cipher = Botan::BlockCipher::create_or_throw("Serpent");
  auto blocks = RandomBuffers(6);
  cipher->set_key(RandomBuffers(7)[0].data(), 32);
  size_t i = 0;
  for (auto _ : state) {
    cipher->encrypt(blocks[i % kRing].data());
    benchmark::DoNotOptimize(blocks[i % kRing]);
    ++i;
  }
}
BENCHMARK(BM_BotanSerpentEncrypt);
#endif

}  // namespace
}  // namespace avalanche

int main(int argc, char** argv) {
  avalanche::BuildPermTable();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::AddCustomContext("isa",
                              avalanche::BestIsa() == avalanche::Isa::kAvx2 ? "avx2" : "portable");
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
