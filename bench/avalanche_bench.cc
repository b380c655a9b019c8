// Timings of the primitives and of the counting. Run through the `bench`
// target; see the README's "Benchmarks" section.
//
// x_botan counters divide a time per encryption (or per key setup and
// block) by Botan's Serpent key setup and block, timed in the same process.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/common/cpu.h"
#include "core/common/random.h"
#include "core/common/worker_pool.h"
#include "core/counting/avalanche.h"
#include "core/counting/bic_counts.h"
#include "core/counting/bits.h"
#include "core/counting/column_counters.h"
#include "core/counting/input_sets.h"
#include "core/counting/pair_counting.h"
#include "core/counting/run_settings.h"
#include "core/judging/figures.h"
#include "core/judging/ideal.h"
#include "core/judging/sweep.h"
#include "core/judging/verdict.h"
#include "core/plugin/plugin_primitive.h"
#include "core/primitives/encrypt_block.h"
#include "core/primitives/serpent/serpent.h"
#include "core/primitives/serpent/serpent_fast.h"
#include "core/primitives/simple/simple_lanes.h"
#include "core/primitives/simple/skipjack_gost_lanes.h"
#include "core/primitives/skipjack2/skipjack2.h"
#include "core/primitives/skipjack2/skipjack2_lanes.h"
#include "core/primitives/word16_lanes.h"

#if defined(AVALANCHE_BENCH_BOTAN)
#include <botan/block_cipher.h>
#endif

namespace avalanche {
namespace {

using Clock = std::chrono::steady_clock;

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

// Nanoseconds of one Botan Serpent key setup and one block (the best of five
// timings), 0 without Botan.
double BotanSetKeyEncryptNanoseconds() {
#if defined(AVALANCHE_BENCH_BOTAN)
  static const double nanoseconds = [] {
    const auto cipher = Botan::BlockCipher::create_or_throw("Serpent");
    auto blocks = RandomBuffers(3);
    const auto keys = RandomBuffers(4);
    constexpr int kIterations = 200000;
    double best = 1e30;
    for (int timing = 0; timing < 5; ++timing) {
      const auto start = Clock::now();
      for (int i = 0; i < kIterations; ++i) {
        cipher->set_key(keys[static_cast<size_t>(i) % kRing].data(), 32);
        cipher->encrypt(blocks[static_cast<size_t>(i) % kRing].data());
      }
      benchmark::DoNotOptimize(blocks);
      const std::chrono::duration<double, std::nano> took = Clock::now() - start;
      best = std::min(best, took.count() / kIterations);
    }
    return best;
  }();
  return nanoseconds;
#else
  return 0;
#endif
}

// Sets the per-item time of the loop that started at start and, with Botan,
// its ratio to Botan's key setup and block.
void ReportPerItem(benchmark::State& state, Clock::time_point start, double items_per_iteration) {
  const std::chrono::duration<double, std::nano> took = Clock::now() - start;
  const double per_item =
      took.count() / (static_cast<double>(state.iterations()) * items_per_iteration);
  state.counters["ns_per_encryption"] = per_item;
  if (const double botan = BotanSetKeyEncryptNanoseconds(); botan > 0) {
    state.counters["x_botan"] = per_item / botan;
  }
}

// One EncryptBlock of primitive range(0) with range(1) rounds.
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

// SerpentSetKey + SerpentEncrypt: one key setup and one block of 32 rounds.
void BM_SerpentSetKeyEncrypt(benchmark::State& state) {
  auto blocks = RandomBuffers(3);
  const auto keys = RandomBuffers(4);
  size_t i = 0;
  const auto start = Clock::now();
  for (auto _ : state) {
    SerpentSetKey(keys[i % kRing]);
    SerpentEncrypt(blocks[i % kRing], 32);
    benchmark::DoNotOptimize(blocks[i % kRing]);
    ++i;
  }
  ReportPerItem(state, start, 1);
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

// One call of SkipJack2's batch form over 4096 random words on the code of
// instruction set range(0) (as BM_Word16Lanes) at range(1) rounds, with a
// random key for each run of range(2) consecutive words: its vectors take
// runs of one key, the other words go through scalar code.
void BM_SkipJack2KeyRuns(benchmark::State& state) {
  const Isa isa = kEveryIsa[static_cast<size_t>(state.range(0))];
  const auto rounds = static_cast<uint8_t>(state.range(1));
  const auto key_run = static_cast<size_t>(state.range(2));
  state.SetLabel(std::string(IsaName(isa)));
  if (!IsaSupported(isa)) {
    state.SkipWithError("not supported by this processor");
    return;
  }
  constexpr size_t kWords = 4096;
  std::mt19937 random(17);
  std::vector<uint16_t> blocks(kWords);
  std::vector<uint16_t> keys(kWords);
  for (size_t i = 0; i < kWords; ++i) {
    blocks[i] = static_cast<uint16_t>(random());
    keys[i] = i % key_run == 0 ? static_cast<uint16_t>(random()) : keys[i - 1];
  }
  std::vector<uint16_t> out(kWords);
  const auto start = Clock::now();
  for (auto _ : state) {
    SkipJack2Encrypt16Lanes(isa, blocks.data(), keys.data(), out.data(), kWords, rounds);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  ReportPerItem(state, start, kWords);
}
BENCHMARK(BM_SkipJack2KeyRuns)
    ->ArgsProduct({{0, 1, 2}, {1, 32}, {1, 16, 64, 128, 4096}})
    ->ArgNames({"isa", "rounds", "key_run"});

// One whole pair of the counting on one thread: its reference and its
// BlockBits + KeyBits trials, encrypted and counted.
void BM_CountPair(benchmark::State& state) {
  const auto primitive = static_cast<Primitive>(state.range(0));
  const auto block_bits = static_cast<int32_t>(state.range(1));
  const auto key_bits = static_cast<int32_t>(state.range(2));
  const RunSettings params =
      RunSettingsFor(block_bits, key_bits, 1, 1, static_cast<int32_t>(state.range(3)));
  state.SetLabel(std::string(PrimitiveName(primitive)));
  const auto blocks = RandomBuffers(8);
  const auto keys = RandomBuffers(9);
  const auto counter = MakePairCounter(params, primitive, BestIsa());
  ColumnTotals totals(block_bits + key_bits, 8 * (block_bits / 8));
  ColumnCounters counts(totals, BestIsa());
  size_t i = 0;
  const auto start = Clock::now();
  for (auto _ : state) {
    counter->CountPair(blocks[i % kRing].data(), keys[(i / kRing) % kRing].data(), counts);
    ++i;
  }
  ReportPerItem(state, start, block_bits + key_bits + 2);
}
BENCHMARK(BM_CountPair)
    ->ArgsProduct({{0, 1, 2, 3, 5}, {16}, {16}, {1, 8}})
    ->ArgsProduct({{4}, {128}, {256}, {1, 32}})
    ->ArgNames({"primitive", "block_bits", "key_bits", "rounds"});

// The batch form of 16-bit primitive range(0) (0 to 3 and 5) on the
// code of instruction set range(1) (0 portable, that is the scalar function
// word by word, 1 AVX2, 2 AVX-512) at range(2) rounds, over range(3) words:
// 33 are a pair's reference and trials at 16/16 bits, 64 what Word16LaneCounter
// asks for them with AVX-512 (whole vectors).
void BM_Word16Lanes(benchmark::State& state) {
  constexpr std::array<Word16Lanes, 6> kLanes = {IdeaEncrypt16Lanes,
                                                 SkipJackEncrypt16Lanes,
                                                 Rc5Encrypt16Lanes,
                                                 GostEncrypt16Lanes,
                                                 nullptr,
                                                 SkipJack2Encrypt16Lanes};
  const Word16Lanes lanes = kLanes[static_cast<size_t>(state.range(0))];
  const Isa isa = kEveryIsa[static_cast<size_t>(state.range(1))];
  const auto rounds = static_cast<uint8_t>(state.range(2));
  const auto n = static_cast<size_t>(state.range(3));
  state.SetLabel(std::string(PrimitiveName(static_cast<Primitive>(state.range(0)))) + " " +
                 std::string(IsaName(isa)));
  if (!IsaSupported(isa)) {
    state.SkipWithError("not supported by this processor");
    return;
  }
  std::mt19937 random(12);
  std::vector<uint16_t> blocks(n * kRing);
  std::vector<uint16_t> keys(n * kRing);
  for (size_t i = 0; i < blocks.size(); ++i) {
    blocks[i] = static_cast<uint16_t>(random());
    keys[i] = static_cast<uint16_t>(random());
  }
  std::vector<uint16_t> out(n);
  size_t i = 0;
  const auto start = Clock::now();
  for (auto _ : state) {
    const size_t at = (i++ % kRing) * n;
    lanes(isa, blocks.data() + at, keys.data() + at, out.data(), n, rounds);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  ReportPerItem(state, start, static_cast<double>(n));
}
BENCHMARK(BM_Word16Lanes)
    ->ArgsProduct({{0, 1, 2, 3, 5}, {0, 1, 2}, {1, 32}, {32, 33, 64, 1024}})
    ->ArgNames({"primitive", "isa", "rounds", "words"});

// The 32 trials of one 16/16-bit pair counted on the code of instruction set
// range(0) (as BM_Word16Lanes), range(1) = 0 one by one through AddTrial, 1
// through AddWord16Trials; ns_per_encryption is per trial.
void BM_Word16Trials(benchmark::State& state) {
  const Isa isa = kEveryIsa[static_cast<size_t>(state.range(0))];
  const bool at_once = state.range(1) == 1;
  state.SetLabel(std::string(IsaName(isa)) + (at_once ? " AddWord16Trials" : " AddTrial"));
  if (!IsaSupported(isa)) {
    state.SkipWithError("not supported by this processor");
    return;
  }
  constexpr int32_t kTrials = 32;
  std::mt19937 random(13);
  std::vector<uint16_t> diffs(kTrials * kRing);
  for (auto& diff : diffs) diff = static_cast<uint16_t>(random());
  ColumnTotals totals(kTrials, 16);
  ColumnCounters counters(totals, isa);
  size_t i = 0;
  const auto start = Clock::now();
  for (auto _ : state) {
    const uint16_t* pair = diffs.data() + (i++ % kRing) * kTrials;
    if (at_once) {
      counters.AddWord16Trials(0, pair, kTrials);
    } else {
      for (int32_t t = 0; t < kTrials; ++t) {
        const uint32_t diff = pair[t];
        counters.AddTrial(t, &diff, 1);
      }
    }
    counters.EndPair();
  }
  ReportPerItem(state, start, kTrials);
}
BENCHMARK(BM_Word16Trials)->ArgsProduct({{0, 1, 2}, {0, 1}})->ArgNames({"isa", "way"});

// The pair of BM_CountPair with the program's own loop around aes.c linked in
// and called through plain function pointers: the key prepared once for the
// reference and the block trials, once per key trial, as the loaded library's
// counter does, without the interface in between.
class DirectAesCounter {
 public:
  explicit DirectAesCounter(const RunSettings& params)
      : set_key_(avalanche_primitive_v1()->set_key),
        encrypt_(avalanche_primitive_v1()->encrypt),
        rounds_(params.Rounds) {}

  void CountPair(const uint8_t* block, const uint8_t* key, ColumnCounters& counters) {
    std::array<uint8_t, 16> plain{};
    std::array<uint8_t, 16> key_bytes{};
    std::copy_n(block, 16, plain.begin());
    std::copy_n(key, 16, key_bytes.begin());
    set_key_(state_.data(), key_bytes.data(), 128, rounds_);
    std::array<uint8_t, 16> reference = plain;
    encrypt_(state_.data(), reference.data(), 128, rounds_);
    for (int32_t bit = 0; bit < 128; ++bit) {
      std::array<uint8_t, 16> trial = plain;
      FlipBit(trial, bit + 1);
      encrypt_(state_.data(), trial.data(), 128, rounds_);
      Count(bit, reference, trial, counters);
    }
    for (int32_t bit = 0; bit < 128; ++bit) {
      std::array<uint8_t, 16> flipped = key_bytes;
      FlipBit(flipped, bit + 1);
      set_key_(flipped_state_.data(), flipped.data(), 128, rounds_);
      std::array<uint8_t, 16> trial = plain;
      encrypt_(flipped_state_.data(), trial.data(), 128, rounds_);
      Count(128 + bit, reference, trial, counters);
    }
    counters.EndPair();
  }

 private:
  static void Count(int32_t column, const std::array<uint8_t, 16>& reference,
                    const std::array<uint8_t, 16>& trial, ColumnCounters& counters) {
    std::array<uint32_t, 4> diff{};
    for (size_t p = 0; p < 16; ++p) {
      diff[p / 4] |= uint32_t{static_cast<uint8_t>(reference[p] ^ trial[p])} << (8 * (p % 4));
    }
    counters.AddTrial(column, diff.data(), 4);
  }

  int (*set_key_)(void*, const uint8_t*, int32_t, int32_t);
  void (*encrypt_)(const void*, uint8_t*, int32_t, int32_t);
  int32_t rounds_;
  alignas(64) std::array<uint8_t, 256> state_{};
  alignas(64) std::array<uint8_t, 256> flipped_state_{};
};

// One AES-128 pair (128 + 128 trials) on one thread with range(1) rounds,
// by range(0): 0 the loaded example library through its counter, 1 aes.c
// linked in through the same counter, 2 aes.c linked in through the program's
// own loop and plain function pointers (the baseline the library is held
// to: at most 10 % slower).
void BM_AesCountPair(benchmark::State& state) {
  const auto way = state.range(0);
  const RunSettings params = RunSettingsFor(128, 128, 1, 1, static_cast<int32_t>(state.range(1)));
  const auto blocks = RandomBuffers(8);
  const auto keys = RandomBuffers(9);
  ColumnTotals totals(256, 128);
  ColumnCounters counts(totals, BestIsa());
  std::shared_ptr<const PluginPrimitive> plugin;
  std::unique_ptr<PairCounter> counter;
  std::unique_ptr<DirectAesCounter> direct;
  if (way == 0) {
    plugin = PluginPrimitive::Load(AVALANCHE_AES_PLUGIN);
    counter = PluginCounterFactory(plugin)(params);
    state.SetLabel("loaded aes.so");
  } else if (way == 1) {
    counter = MakePairCounter(params, *avalanche_primitive_v1(), "aes.c");
    state.SetLabel("linked aes.c, same counter");
  } else {
    direct = std::make_unique<DirectAesCounter>(params);
    state.SetLabel("linked aes.c, plain function pointers");
  }
  size_t i = 0;
  const auto start = Clock::now();
  for (auto _ : state) {
    const uint8_t* block = blocks[i % kRing].data();
    const uint8_t* key = keys[(i / kRing) % kRing].data();
    if (direct) {
      direct->CountPair(block, key, counts);
    } else {
      counter->CountPair(block, key, counts);
    }
    ++i;
  }
  ReportPerItem(state, start, 128 + 128 + 2);
}
BENCHMARK(BM_AesCountPair)
    ->ArgsProduct({{0, 1, 2}, {1, 10}})
    ->ArgNames({"way", "rounds"})
    // With repetitions, the fastest one is the figure least disturbed by
    // other work on the machine.
    ->ComputeStatistics("min",
                        [](const std::vector<double>& v) {
                          return *std::min_element(v.begin(), v.end());
                        })
    ->Unit(benchmark::kMicrosecond);

// Eight groups of eight blocks of "Serpent(full)", range(1) rounds, under
// each lane's own round keys (range(2) = 1, as the key trials) or one set
// for all (0, as the block trials), with the code for instruction set
// range(0) (0 portable, 1 AVX2, 2 AVX-512): the sets side by side.
void BM_SerpentEncryptLanes(benchmark::State& state) {
  const auto isa = static_cast<Isa>(state.range(0));
  if (!IsaSupported(isa)) {
    state.SkipWithError("not supported by this processor");
    return;
  }
  state.SetLabel(std::string(IsaName(isa)));
  const auto rounds = static_cast<uint8_t>(state.range(1));
  constexpr size_t kGroups = 8;
  std::mt19937 random(12);
  std::vector<serpent::LaneSubKeys> lane_keys(kGroups);
  for (auto& keys : lane_keys) {
    for (auto& round_key : keys.words) {
      for (auto& word : round_key) {
        for (auto& lane : word) lane = static_cast<uint32_t>(random());
      }
    }
  }
  SerpentKey key{};
  for (auto& byte : key) byte = static_cast<uint8_t>(random());
  const SerpentSubKeys shared = SerpentKeySchedule(key);
  std::vector<serpent::LaneBlocks> groups(kGroups);
  for (auto& group : groups) {
    for (auto& word : group.words) {
      for (auto& lane : word) lane = static_cast<uint32_t>(random());
    }
  }
  const auto start = Clock::now();
  for (auto _ : state) {
    if (state.range(2) != 0) {
      serpent::EncryptLanes(isa, lane_keys, groups, rounds);
    } else {
      serpent::EncryptLanes(isa, shared, groups, rounds);
    }
    benchmark::DoNotOptimize(groups.data());
  }
  ReportPerItem(state, start, static_cast<double>(kGroups * serpent::kLanes));
}
BENCHMARK(BM_SerpentEncryptLanes)
    ->ArgsProduct({{0, 1, 2}, {1, 32}, {0, 1}})
    ->ArgNames({"isa", "rounds", "own_keys"});

// The counting of one "Serpent(full)" pair's 384 trials, 128 bits compared,
// in groups of eight lanes as its counter hands them over (eight groups to
// a call), with the code for instruction set range(0): per trial.
void BM_CountLaneTrials(benchmark::State& state) {
  const auto isa = static_cast<Isa>(state.range(0));
  if (!IsaSupported(isa)) {
    state.SkipWithError("not supported by this processor");
    return;
  }
  state.SetLabel(std::string(IsaName(isa)));
  constexpr int32_t kColumns = 384;
  constexpr size_t kGroups = kColumns / 8;
  std::mt19937 random(13);
  std::vector<ColumnCounters::LaneWords> groups(kGroups);
  for (auto& group : groups) {
    for (auto& row : group) {
      for (auto& word : row) word = static_cast<uint32_t>(random());
    }
  }
  const std::array<uint32_t, 4> reference = {1, 2, 3, 4};
  const std::array<uint32_t, 4> mask = {~0U, ~0U, ~0U, ~0U};
  ColumnTotals totals(kColumns, 128);
  ColumnCounters counters(totals, isa);
  std::array<const ColumnCounters::LaneWords*, 8> batch{};
  const auto start = Clock::now();
  for (auto _ : state) {
    for (size_t g = 0; g < kGroups; g += 8) {
      for (size_t i = 0; i < 8; ++i) batch[i] = &groups[g + i];
      counters.AddLaneTrials(static_cast<int32_t>(8 * g), batch, 0, 8, reference, mask);
    }
    counters.EndPair();
  }
  ReportPerItem(state, start, kColumns);
}
BENCHMARK(BM_CountLaneTrials)->DenseRange(0, 2)->ArgName("isa");

// A whole "Serpent(full)" run of range(2) blocks and 10 keys through
// CollectAvalanche with range(1) threads (0: one per core), one after the
// other, so that every processor is busy when a run starts.
void BM_SerpentRun(benchmark::State& state) {
  const RunSettings params = RunSettingsFor(128, 256, static_cast<int32_t>(state.range(2)), 10,
                                            static_cast<int32_t>(state.range(0)));
  InputSets sets;
  GenerateInputSets(params, sets, GlobalGenerator());
  const auto counts = std::make_unique<AvalancheCounts>();
  CollectOptions options;
  options.threads = static_cast<int32_t>(state.range(1));
  const auto start = Clock::now();
  for (auto _ : state) CollectAvalanche(params, sets, Primitive::kSerpentFull, *counts, options);
  ReportPerItem(state, start, static_cast<double>(EncryptionCount(params)));
}
BENCHMARK(BM_SerpentRun)
    ->ArgsProduct({{1, 32}, {1, 0}, {100}})
    ->ArgsProduct({{1}, {1, 0}, {1000}})
    ->ArgNames({"rounds", "threads", "blocks"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The run of BM_SerpentRun with 1000 blocks, without and with the pair
// counts of the bit independence criterion, one after the other in every
// iteration, so that the ratio of the two (`bic_ratio`, the medians of the
// iterations) does not drift with the machine. The time is the two runs'.
void BM_SerpentRunBic(benchmark::State& state) {
  const RunSettings params =
      RunSettingsFor(128, 256, 1000, 10, static_cast<int32_t>(state.range(0)));
  InputSets sets;
  GenerateInputSets(params, sets, GlobalGenerator());
  const auto counts = std::make_unique<AvalancheCounts>();
  BicCounts bic;
  CollectOptions without;
  without.threads = static_cast<int32_t>(state.range(1));
  CollectOptions with = without;
  with.bic = &bic;
  std::vector<double> ms_without;
  std::vector<double> ms_with;
  const auto run = [&](const CollectOptions& options) {
    const auto start = Clock::now();
    CollectAvalanche(params, sets, Primitive::kSerpentFull, *counts, options);
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  };
  for (auto _ : state) {
    ms_without.push_back(run(without));
    ms_with.push_back(run(with));
  }
  const auto median = [](std::vector<double> v) {
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
    return v[v.size() / 2];
  };
  const double without_ms = median(ms_without);
  const double with_ms = median(ms_with);
  state.counters["ms_without"] = without_ms;
  state.counters["ms_with_bic"] = with_ms;
  state.counters["bic_ratio"] = with_ms / without_ms;
}
BENCHMARK(BM_SerpentRunBic)
    ->ArgsProduct({{1, 32}, {1, 0}})
    ->ArgNames({"rounds", "threads"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// A round sweep 1-32 of primitive range(0) (IDEA 0, GOST 3, Serpent(full) 4)
// on one thread, 1000 blocks of Serpent or 10,000 of the 16-bit ones with
// 10 keys, three ways in every iteration, one after the other so that their
// ratios (of the medians of the iterations) do not drift with the machine:
// the sweep as SweepRounds counts it (in one pass), the sweep counted one
// round count at a time (as SweepRounds counts it for a plugin), and one
// run of 32 rounds. `pass_ratio` is the first over the last, `speedup` the
// second over the first.
void BM_RoundSweep(benchmark::State& state) {
  const auto primitive = static_cast<Primitive>(state.range(0));
  const bool wide = primitive == Primitive::kSerpentFull;
  const RunSettings params =
      RunSettingsFor(wide ? 128 : 16, wide ? 256 : 16, wide ? 1000 : 10000, 10, 32);
  InputSets sets;
  Generator generator(6);
  GenerateInputSets(params, sets, generator);
  const auto counts = std::make_unique<AvalancheCounts>();
  CollectOptions options;
  options.threads = 1;
  const PairCounterFactory each_count = [&](const RunSettings& round_params) {
    return MakePairCounter(round_params, primitive, BestIsa());
  };
  const auto ms = [](auto&& work) {
    const auto start = Clock::now();
    work();
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  };
  std::vector<double> pass;
  std::vector<double> each;
  std::vector<double> single;
  for (auto _ : state) {
    pass.push_back(ms([&] { SweepRounds(params, sets, primitive, 1, 32, *counts, {}, options); }));
    each.push_back(ms([&] { SweepRounds(params, sets, each_count, 1, 32, *counts, {}, options); }));
    single.push_back(ms([&] { CollectAvalanche(params, sets, primitive, *counts, options); }));
  }
  const auto median = [](std::vector<double> v) {
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
    return v[v.size() / 2];
  };
  state.counters["ms_pass"] = median(pass);
  state.counters["ms_each"] = median(each);
  state.counters["ms_single32"] = median(single);
  state.counters["pass_ratio"] = median(pass) / median(single);
  state.counters["speedup"] = median(each) / median(pass);
}
BENCHMARK(BM_RoundSweep)
    ->Arg(static_cast<int>(Primitive::kIdea))
    ->Arg(static_cast<int>(Primitive::kGost))
    ->Arg(static_cast<int>(Primitive::kSerpentFull))
    ->ArgName("primitive")
    ->Iterations(7)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// One worker's pair counts of the bit independence criterion alone, for
// 384 columns of 128 compared bits (Serpent's 128-bit blocks and 256-bit
// keys): range(1) pairs of eight-lane trials whose outputs change in about
// range(0) bits in 128, kept and flushed with the code of every instruction
// set in turn but the portable one (ten times slower), so that the ratios
// (`ns_per_trial_<isa>`, the fastest of the iterations) are measured side by
// side. A counter's first pages are faulted in within the time, as in a run.
void BM_BicCounter(benchmark::State& state) {
  constexpr int32_t kColumns = 384;
  const auto density = static_cast<uint32_t>(state.range(0));
  const auto pairs = static_cast<int32_t>(state.range(1));
  std::mt19937 random(21);
  // A ring of pairs' outputs: each word a random word ANDed down to about
  // density / 128 of its bits set.
  std::vector<BicCounter::LaneWords> outputs(kRing);
  for (auto& lanes : outputs) {
    for (auto& word : lanes) {
      for (auto& lane : word) {
        uint32_t x = 0;
        for (int bit = 0; bit < 32; ++bit) {
          if (random() % 128 < density) x |= 1U << bit;
        }
        lane = x;
      }
    }
  }
  const std::array<uint32_t, 4> reference{};
  const std::array<uint32_t, 4> mask{~0U, ~0U, ~0U, ~0U};
  std::vector<std::pair<Isa, std::vector<double>>> timings;
  for (const Isa isa : kEveryIsa) {
    if (isa != Isa::kPortable && IsaSupported(isa))
      timings.emplace_back(isa, std::vector<double>());
  }
  BicCounts bic;
  bic.Reset(kColumns, 128);
  for (auto _ : state) {
    for (auto& [isa, ns] : timings) {
      BicTotals totals(bic);
      BicCounter counter(totals, isa);
      const auto start = Clock::now();
      for (int32_t pair = 0; pair < pairs; ++pair) {
        for (int32_t first = 0; first < kColumns; first += 8) {
          counter.AddLaneTrials(first, outputs[static_cast<size_t>(pair + first) % kRing], 0, 8,
                                reference, mask, 4);
        }
        counter.EndPair();
      }
      counter.Flush();
      const std::chrono::duration<double, std::nano> took = Clock::now() - start;
      ns.push_back(took.count() / (double{kColumns} * pairs));
    }
  }
  for (const auto& [isa, ns] : timings) {
    state.counters["ns_per_trial_" + std::string(IsaName(isa))] =
        *std::min_element(ns.begin(), ns.end());
  }
}
BENCHMARK(BM_BicCounter)
    ->ArgsProduct({{8, 64}, {4096}})
    ->ArgNames({"density", "pairs"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// How a counting on every core compares with as many countings of a part
// of it each, side by side and sharing nothing: primitive range(0) with
// range(1) rounds, range(2) blocks and 10 keys, through CollectAvalanche on
// every core, then on as many threads of their own, each counting its
// share of the pairs into totals of its own (made, like their threads, in
// every iteration). `vs_separate` is the ratio of the medians, separate
// over together: 1 when working together costs nothing.
void BM_ThreadScaling(benchmark::State& state) {
  const auto primitive = static_cast<Primitive>(state.range(0));
  state.SetLabel(std::string(PrimitiveName(primitive)));
  const bool serpent = primitive == Primitive::kSerpentFull;
  const RunSettings params =
      RunSettingsFor(serpent ? 128 : 16, serpent ? 256 : 16, static_cast<int32_t>(state.range(2)),
                     10, static_cast<int32_t>(state.range(1)));
  InputSets sets;
  GenerateInputSets(params, sets, GlobalGenerator());
  const auto counts = std::make_unique<AvalancheCounts>();
  const int64_t threads = WorkerPool::UsableProcessors();
  const int64_t pairs = EndPairOf(params);
  const Isa isa = BestIsa();
  const auto count_share = [&](int64_t share) {
    ColumnTotals totals(params.BlockBits + params.KeyBits, ComparedBits(params));
    ColumnCounters counters(totals, isa);
    const std::unique_ptr<PairCounter> counter = MakePairCounter(params, primitive, isa);
    for (int64_t pair = pairs * share / threads; pair < pairs * (share + 1) / threads; ++pair) {
      const auto block = static_cast<size_t>(pair / params.KeyCount * params.BlockBytes);
      const auto key = static_cast<size_t>(pair % params.KeyCount * params.KeyBytes);
      counter->CountPair(&sets.Blocks[block], &sets.Keys[key], counters);
    }
    counters.Flush();
    benchmark::DoNotOptimize(totals.Flips(0, 0));
  };
  std::vector<double> ms_together;
  std::vector<double> ms_separate;
  for (auto _ : state) {
    auto start = Clock::now();
    CollectAvalanche(params, sets, primitive, *counts);
    ms_together.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    start = Clock::now();
    {
      std::vector<std::jthread> separate;
      for (int64_t share = 0; share < threads; ++share) separate.emplace_back(count_share, share);
    }
    ms_separate.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  const auto median = [](std::vector<double> v) {
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
    return v[v.size() / 2];
  };
  state.counters["ms_together"] = median(ms_together);
  state.counters["ms_separate"] = median(ms_separate);
  state.counters["vs_separate"] = median(ms_separate) / median(ms_together);
}
BENCHMARK(BM_ThreadScaling)
    ->Args({4, 1, 30000})
    ->Args({4, 32, 3000})
    ->Args({0, 1, 200000})
    ->Args({0, 32, 20000})
    ->ArgNames({"primitive", "rounds", "blocks"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The counts of a "Serpent(full)" run of 1000 blocks and 10 keys with
// `rounds` rounds, on generated sets.
struct SerpentRunCounts {
  explicit SerpentRunCounts(int32_t rounds)
      : params(RunSettingsFor(128, 256, 1000, 10, rounds)),
        counts(std::make_unique<AvalancheCounts>()) {
    InputSets sets;
    Generator generator(5);
    GenerateInputSets(params, sets, generator);
    CollectAvalanche(params, sets, Primitive::kSerpentFull, *counts);
  }
  RunSettings params;
  std::unique_ptr<AvalancheCounts> counts;
};

// The figures of the counts of a "Serpent(full)" run of 1000 blocks and 10
// keys with range(0) rounds.
void BM_ComputeFigures(benchmark::State& state) {
  const SerpentRunCounts run(static_cast<int32_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(ComputeFigures(run.params, *run.counts));
}
BENCHMARK(BM_ComputeFigures)->Arg(1)->Arg(32)->ArgName("rounds")->Unit(benchmark::kMicrosecond);

// The verdict on the counts of a "Serpent(full)" run of 1000 blocks and 10
// keys with range(0) rounds (1: far from ideal, 32: consistent), to hold
// beside BM_SerpentRun/rounds:1/threads:0/blocks:1000.
void BM_JudgeRun(benchmark::State& state) {
  const SerpentRunCounts run(static_cast<int32_t>(state.range(0)));
  // The run's figures and ideal figures are known by then, as in
  // avalanche-cli.
  const Figures figures = ComputeFigures(run.params, *run.counts);
  const Figures ideal =
      IdealFigures(run.params.BlockBits, run.params.KeyBits, PairCount(run.params));
  for (auto _ : state) {
    benchmark::DoNotOptimize(JudgeRun(run.params, *run.counts, figures, ideal));
  }
}
BENCHMARK(BM_JudgeRun)
    ->Arg(1)
    ->Arg(32)
    ->ArgName("rounds")
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// The verdict on counts an ideal cipher could have given, drawn directly
// (every cell Binomial(N, 1/2), every column's distances multinomial) for
// range(0)/range(1) bits and range(2) x range(3) blocks and keys: the sizes
// at which the distributions of T3's and T4's sums are the most work.
void BM_JudgeRunIdealCounts(benchmark::State& state) {
  const auto block_bits = static_cast<int32_t>(state.range(0));
  const auto key_bits = static_cast<int32_t>(state.range(1));
  const RunSettings params =
      RunSettingsFor(block_bits, key_bits, static_cast<int32_t>(state.range(2)),
                     static_cast<int32_t>(state.range(3)), 1);
  const int32_t pairs = PairCount(params);
  const int32_t compared = ComparedBits(params);
  const auto counts = std::make_unique<AvalancheCounts>();
  std::mt19937_64 random(11);
  for (int32_t c = 1; c <= block_bits + key_bits; ++c) {
    for (int32_t r = 1; r <= compared; ++r) {
      counts->FlipCounts.Row(r)[static_cast<size_t>(c - 1)] =
          std::binomial_distribution<int32_t>(pairs, 0.5)(random);
    }
    // Multinomial(N, Binomial(W, 1/2)) as a chain of binomials.
    int32_t left = pairs;
    double mass_left = 1;
    double choose = 1;
    for (int32_t d = 0; d <= compared && left > 0; ++d) {
      const double p = choose * std::ldexp(1.0, -compared);
      const int32_t here = d == compared ? left
                                         : std::binomial_distribution<int32_t>(
                                               left, std::min(1.0, p / mass_left))(random);
      counts->DistCounts.Row(d)[static_cast<size_t>(c - 1)] = here;
      left -= here;
      mass_left -= p;
      choose = choose * (compared - d) / (d + 1);
    }
  }
  // The figures only name the whole run's T3 and T4 in the verdict; at 512
  // bits and 5.59M pairs ComputeFigures' 32-bit factors overflow, so they are
  // left at zero here.
  const Figures figures;
  for (auto _ : state) benchmark::DoNotOptimize(JudgeRun(params, *counts, figures));
}
BENCHMARK(BM_JudgeRunIdealCounts)
    ->Args({512, 512, 5590, 1000})
    ->Args({128, 256, 1000, 1})
    ->Args({16, 16, 64, 64})
    ->ArgNames({"block_bits", "key_bits", "blocks", "keys"})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// The ideal figures for 128/256 bits and range(0) pairs (what --json and
// --ideal print beside the measured ones).
void BM_IdealFigures(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(IdealFigures(128, 256, state.range(0)));
}
BENCHMARK(BM_IdealFigures)
    ->Arg(100)
    ->Arg(10000)
    ->Arg(1000000)
    ->ArgName("pairs")
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace avalanche

int main(int argc, char** argv) {
  avalanche::BuildPermTable();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::AddCustomContext("isa", std::string(avalanche::IsaName(avalanche::BestIsa())));
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
