// CollectAvalanche against its plain form, over thread counts, primitives,
// lengths and failures.
#include <gtest/gtest.h>

#include "core/testing/count_invariants.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/common/errors.h"
#include "core/common/memory_room.h"
#include "core/common/worker_pool.h"
#include "core/counting/avalanche.h"
#include "core/primitives/skipjack2/skipjack2.h"
#include "core/testing/random_sets.h"

namespace avalanche {
namespace {

using testing::RandomSets;

std::unique_ptr<AvalancheCounts> Plain(const RunSettings& params, const InputSets& sets,
                                       Primitive primitive) {
  auto counts = std::make_unique<AvalancheCounts>();
  CollectAvalancheOneByOne(params, sets, primitive, *counts);
  return counts;
}

using Case = testing::RunCase;

TEST(ParallelCountingTest, EveryThreadCountGivesThePlainCounts) {
  BuildPermTable();
  const Case cases[] = {
      {Primitive::kIdea, 16, 16, 6, 3, 2},
      {Primitive::kSkipJackTable, 12, 20, 5, 4, 3},  // a partial byte in block and key
      {Primitive::kRc5, 32, 32, 4, 3, 1},            // bits past the 16 the primitive reads
      {Primitive::kRc5, 21, 13, 4, 2, 2},            // passed-through bits in a partial byte
      {Primitive::kGost, 8, 8, 7, 2, 5},             // bytes past the lengths are zero
      {Primitive::kSkipJack2, 64, 512, 3, 2, 4},
      {Primitive::kNone, 24, 8, 3, 3, 1},
      {Primitive::kSerpentFull, 128, 256, 2, 2, 32},
      {Primitive::kSerpentFull, 12, 20, 3, 2, 5},
      {Primitive::kSerpentFull, 512, 512, 1, 2, 1},  // passed-through block bytes, unread key bytes
      {Primitive::kSerpentFull, 200, 300, 2, 1, 33},
      {Primitive::kSerpentFull, 133, 260, 1, 2, 2},
      {Primitive::kSerpentFull, 64, 100, 2, 2, 0},
      {Primitive::kSerpentFull, 7, 9, 3, 2, 31},  // nothing compared
      // Chunks of several blocks under each of a few keys, which the
      // counter takes key by key and keeps each key's round keys for.
      {Primitive::kSerpentFull, 128, 256, 40, 3, 32},
      {Primitive::kSerpentFull, 128, 256, 30, 1, 2},
  };
  for (const Case& c : cases) {
    const RunSettings params = RunSettingsFor(c.block_bits, c.key_bits, c.blocks, c.keys, c.rounds);
    const InputSets sets =
        RandomSets(params, static_cast<uint32_t>(c.block_bits * 1000 + c.key_bits));
    const auto plain = Plain(params, sets, c.primitive);
    testing::ExpectCountInvariants(params, c.blocks * c.keys, *plain);
    for (const int32_t threads : {1, 2, 7}) {
      for (const bool simd : {true, false}) {
        auto counts = std::make_unique<AvalancheCounts>();
        CollectOptions options;
        options.threads = threads;
        options.use_simd = simd;
        CollectAvalanche(params, sets, c.primitive, *counts, options);
        ASSERT_TRUE(*counts == *plain)
            << c.Describe() << ", " << threads << " threads, simd " << simd;
      }
    }
  }
}

TEST(ParallelCountingTest, AllCoresAndMoreThreadsThanPairsGiveTheSameCounts) {
  const RunSettings params = RunSettingsFor(16, 16, 40, 25, 3);
  const InputSets sets = RandomSets(params, 7);
  const auto plain = Plain(params, sets, Primitive::kIdea);
  auto counts = std::make_unique<AvalancheCounts>();
  CollectAvalanche(params, sets, Primitive::kIdea, *counts);
  EXPECT_TRUE(*counts == *plain);
  CollectOptions options;
  options.threads = 1024;
  const RunSettings one_pair = RunSettingsFor(16, 16, 1, 1, 3);
  const auto plain_one = Plain(one_pair, sets, Primitive::kIdea);
  CollectAvalanche(one_pair, sets, Primitive::kIdea, *counts, options);
  EXPECT_TRUE(*counts == *plain_one);
}

TEST(ParallelCountingTest, ASecondCountingReplacesTheFirst) {
  const RunSettings wide = RunSettingsFor(128, 256, 3, 2, 32);
  const RunSettings narrow = RunSettingsFor(16, 8, 2, 2, 1);
  const InputSets wide_sets = RandomSets(wide, 1);
  const InputSets narrow_sets = RandomSets(narrow, 2);
  auto counts = std::make_unique<AvalancheCounts>();
  CollectAvalanche(wide, wide_sets, Primitive::kSerpentFull, *counts);
  CollectAvalanche(narrow, narrow_sets, Primitive::kGost, *counts);
  EXPECT_TRUE(*counts == *Plain(narrow, narrow_sets, Primitive::kGost));
}

// A set too short for the counts asked: the plain order fails at the first
// unit it cannot copy, with the pairs before it counted.
TEST(ParallelCountingTest, AShortSetFailsWhereThePlainOrderFailsWithTheSameCounts) {
  const struct {
    const char* what;
    size_t block_bytes_kept;
    size_t key_bytes_kept;
  } cases[] = {
      {"third key missing", 10 * 2, 2 * 2},
      {"first key short", 10 * 2, 1},
      {"sixth block missing", 5 * 2, 3 * 2},
      {"first block short", 1, 3 * 2},
  };
  const RunSettings params = RunSettingsFor(16, 16, 10, 3, 2);
  for (const auto& c : cases) {
    InputSets sets = RandomSets(params, 3);
    sets.Blocks.resize(c.block_bytes_kept);
    sets.Keys.resize(c.key_bytes_kept);
    auto plain = std::make_unique<AvalancheCounts>();
    EXPECT_THROW(CollectAvalancheOneByOne(params, sets, Primitive::kRc5, *plain), RangeError)
        << c.what;
    for (const int32_t threads : {1, 7}) {
      CollectOptions options;
      options.threads = threads;
      auto counts = std::make_unique<AvalancheCounts>();
      EXPECT_THROW(CollectAvalanche(params, sets, Primitive::kRc5, *counts, options), RangeError)
          << c.what;
      EXPECT_TRUE(*counts == *plain) << c.what << ", " << threads << " threads";
    }
  }
}

TEST(ParallelCountingTest, BadRoundsOrPrimitiveFailAsInThePlainOrder) {
  RunSettings params = RunSettingsFor(16, 16, 2, 2, 256);
  const InputSets sets = RandomSets(params, 4);
  auto counts = std::make_unique<AvalancheCounts>();
  EXPECT_THROW(CollectAvalanche(params, sets, Primitive::kIdea, *counts), RangeError);
  params.Rounds = 1;
  EXPECT_THROW(CollectAvalanche(params, sets, static_cast<Primitive>(PrimitiveCount()), *counts),
               RangeError);
}

class PairFailure : public Failure {
 public:
  explicit PairFailure(int pair) : Failure("failed at pair " + std::to_string(pair)) {}
};

// Blocks of one byte numbered 0, 1, 2, ... and one key: block i is pair i.
RunSettings NumberedPairs(int32_t count) {
  return RunSettingsFor(8, 8, count, 1, 1);
}
InputSets NumberedSets(int32_t count) {
  InputSets sets;
  for (int32_t i = 0; i < count; ++i) sets.Blocks.push_back(static_cast<uint8_t>(i));
  sets.Keys.push_back(0);
  return sets;
}

TEST(ParallelCountingTest, AWorkersFailureReachesTheCallerAndTheEarliestPairWins) {
  const int32_t pairs = 200;
  const RunSettings params = NumberedPairs(pairs);
  const InputSets sets = NumberedSets(pairs);
  for (const int32_t threads : {1, 2, 7}) {
    // Pair 150 fails at once, pair 37 only after a while, so that with
    // several threads the later pair is seen failing first.
    std::atomic<bool> late_failure_seen{false};
    const BlockEncryptor encrypt = [&](TWorkBuf& block, const TWorkBuf&, uint8_t) {
      if (block[0] == 150) {
        late_failure_seen = true;
        throw PairFailure(150);
      }
      if (block[0] == 37) {
        for (int spin = 0; spin < 2000 && !late_failure_seen; ++spin) std::this_thread::yield();
        throw PairFailure(37);
      }
    };
    CollectOptions options;
    options.threads = threads;
    auto counts = std::make_unique<AvalancheCounts>();
    try {
      CollectAvalanche(params, sets, encrypt, *counts, options);
      ADD_FAILURE() << "no failure with " << threads << " threads";
    } catch (const PairFailure& failure) {
      EXPECT_STREQ(failure.what(), "failed at pair 37") << threads << " threads";
    }
  }
}

TEST(ParallelCountingTest, ProgressComesOnTheCallingThreadAndEndsWithEveryPair) {
  const RunSettings params = RunSettingsFor(16, 16, 300, 20, 1);
  const InputSets sets = RandomSets(params, 5);
  std::vector<std::pair<int64_t, int64_t>> reports;
  bool on_calling_thread = true;
  const auto caller = std::this_thread::get_id();
  CollectOptions options;
  options.threads = 4;
  options.progress_interval = std::chrono::milliseconds(0);
  options.progress = [&](int64_t done, int64_t total) {
    on_calling_thread = on_calling_thread && std::this_thread::get_id() == caller;
    reports.emplace_back(done, total);
  };
  auto counts = std::make_unique<AvalancheCounts>();
  CollectAvalanche(params, sets, Primitive::kSkipJackTable, *counts, options);
  ASSERT_FALSE(reports.empty());
  EXPECT_TRUE(on_calling_thread);
  EXPECT_EQ(reports.back(), std::make_pair(int64_t{6000}, int64_t{6000}));
  for (size_t i = 1; i < reports.size(); ++i) {
    EXPECT_LE(reports[i - 1].first, reports[i].first);
    EXPECT_EQ(reports[i].second, 6000);
  }
}

TEST(ParallelCountingTest, AFailingProgressCallbackStopsTheCounting) {
  const RunSettings params = RunSettingsFor(16, 16, 3000, 20, 1);
  const InputSets sets = RandomSets(params, 6);
  CollectOptions options;
  options.threads = 3;
  options.progress_interval = std::chrono::milliseconds(0);
  options.progress = [](int64_t, int64_t) { throw PairFailure(-1); };
  auto counts = std::make_unique<AvalancheCounts>();
  EXPECT_THROW(CollectAvalanche(params, sets, Primitive::kGost, *counts, options), PairFailure);
}

// The side work runs once in every counting, on the calling thread: while
// the other workers count when there are others (it waits here until they
// have counted a pair), first when there are none; the counts are those of
// a counting without it.
TEST(ParallelCountingTest, SideWorkRunsOnceOnTheCallingThreadWhileTheOthersCount) {
  const struct {
    const char* what;
    int32_t blocks;
    int32_t threads;
    bool others_count;  // whether pairs are counted while it runs
  } cases[] = {
      {"one worker", 400, 1, false},
      {"four workers", 400, 4, true},
      {"all cores", 400, 0, WorkerPool::UsableProcessors() > 1},
      {"no pairs", 0, 4, false},
  };
  for (const auto& c : cases) {
    RunSettings params = RunSettingsFor(16, 16, 400, 20, 2);
    const InputSets sets = RandomSets(params, 10);
    params.BlockCount = c.blocks;
    std::atomic<int64_t> encryptions{0};
    const BlockEncryptor encrypt = [&](TWorkBuf& block, const TWorkBuf& key, uint8_t rounds) {
      EncryptBlock(Primitive::kIdea, block, key, rounds);
      encryptions.fetch_add(1, std::memory_order_relaxed);
    };
    int calls = 0;
    bool on_calling_thread = true;
    int64_t encryptions_seen = -1;
    const auto caller = std::this_thread::get_id();
    CollectOptions options;
    options.threads = c.threads;
    options.side_work = [&] {
      ++calls;
      on_calling_thread = on_calling_thread && std::this_thread::get_id() == caller;
      const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (c.others_count && encryptions.load() == 0 &&
             std::chrono::steady_clock::now() < give_up)
        std::this_thread::yield();
      encryptions_seen = encryptions.load();
    };
    auto counts = std::make_unique<AvalancheCounts>();
    CollectAvalanche(params, sets, encrypt, *counts, options);
    EXPECT_EQ(calls, 1) << c.what;
    EXPECT_TRUE(on_calling_thread) << c.what;
    EXPECT_EQ(encryptions_seen > 0, c.others_count) << c.what;
    EXPECT_TRUE(*counts == *Plain(params, sets, Primitive::kIdea)) << c.what;
  }
  // Settings the pair counters do not take are counted in the plain order,
  // with the side work before them.
  const RunSettings slow = RunSettingsFor(16, 16, 2, 2, 256);
  int calls = 0;
  CollectOptions options;
  options.side_work = [&] { ++calls; };
  auto counts = std::make_unique<AvalancheCounts>();
  EXPECT_THROW(CollectAvalanche(slow, RandomSets(slow, 11), Primitive::kIdea, *counts, options),
               RangeError);
  EXPECT_EQ(calls, 1);
}

// A failing side work stops the counting, and its failure wins over those
// of the pairs, which the other workers meet while it runs.
TEST(ParallelCountingTest, AFailingSideWorkStopsTheCountingBeforeAnyPairsFailure) {
  const int32_t pairs = 200;
  const RunSettings params = NumberedPairs(pairs);
  const InputSets sets = NumberedSets(pairs);
  for (const int32_t threads : {1, 4}) {
    std::atomic<bool> pair_failed{false};
    const BlockEncryptor encrypt = [&](TWorkBuf& block, const TWorkBuf&, uint8_t) {
      if (block[0] == 3) {
        pair_failed = true;
        throw PairFailure(3);
      }
    };
    CollectOptions options;
    options.threads = threads;
    options.side_work = [&] {
      const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (threads > 1 && !pair_failed && std::chrono::steady_clock::now() < give_up)
        std::this_thread::yield();
      throw PairFailure(-1);
    };
    auto counts = std::make_unique<AvalancheCounts>();
    try {
      CollectAvalanche(params, sets, encrypt, *counts, options);
      ADD_FAILURE() << "no failure with " << threads << " threads";
    } catch (const PairFailure& failure) {
      EXPECT_STREQ(failure.what(), "failed at pair -1") << threads << " threads";
    }
    EXPECT_EQ(pair_failed.load(), threads > 1);
    EXPECT_TRUE(*counts == AvalancheCounts{}) << threads << " threads";
  }
}

// A counting that fails leaves no count behind, not even one of the
// counting before it, which the counts were not cleared of beforehand.
TEST(ParallelCountingTest, AFailedCountingLeavesEveryCounterZero) {
  const RunSettings params = RunSettingsFor(16, 16, 300, 2, 2);
  const InputSets sets = RandomSets(params, 9);
  const struct {
    const char* what;
    int32_t rounds;
    // The progress fails when it reports at least this many pairs done;
    // -1: it never fails.
    int64_t progress_fails_at;
  } cases[] = {
      {"rounds past 255", 256, -1},
      {"the progress fails", 2, 0},
      {"the last report fails", 2, 600},
  };
  for (const auto& c : cases) {
    for (const int32_t threads : {1, 3}) {
      CollectOptions options;
      options.threads = threads;
      auto counts = std::make_unique<AvalancheCounts>();
      CollectAvalanche(params, sets, Primitive::kRc5, *counts, options);
      ASSERT_FALSE(*counts == AvalancheCounts{});
      RunSettings failing = params;
      failing.Rounds = c.rounds;
      if (c.progress_fails_at >= 0) {
        options.progress_interval = std::chrono::milliseconds(0);
        options.progress = [at = c.progress_fails_at](int64_t done, int64_t) {
          if (done >= at) throw PairFailure(-1);
        };
      }
      EXPECT_ANY_THROW(CollectAvalanche(failing, sets, Primitive::kRc5, *counts, options))
          << c.what;
      EXPECT_TRUE(*counts == AvalancheCounts{}) << c.what << ", " << threads << " threads";
    }
  }
}

TEST(ParallelCountingTest, AnyEncryptionIsCountedLikeAPrimitive) {
  // The counting through an encryption of its own gives what the same
  // primitive gives through the list.
  const RunSettings params = RunSettingsFor(24, 16, 5, 3, 2);
  const InputSets sets = RandomSets(params, 8);
  const BlockEncryptor idea = [](TWorkBuf& block, const TWorkBuf& key, uint8_t rounds) {
    EncryptBlock(Primitive::kIdea, block, key, rounds);
  };
  CollectOptions options;
  options.threads = 3;
  auto counts = std::make_unique<AvalancheCounts>();
  CollectAvalanche(params, sets, idea, *counts, options);
  EXPECT_TRUE(*counts == *Plain(params, sets, Primitive::kIdea));
}

// A counter that only closes its pairs and says it holds `held` bytes.
class IdleCounter final : public PairCounter {
 public:
  explicit IdleCounter(size_t held) : held_(held) {}
  void CountPair(const uint8_t*, const uint8_t*, ColumnCounters& counters) override {
    counters.EndPair();
  }
  size_t HeldBytes() const override { return held_; }

 private:
  size_t held_;
};

// A counter that takes pairs key by key and writes down what it was given.
class KeyByKeyRecorder final : public PairCounter {
 public:
  explicit KeyByKeyRecorder(std::vector<std::pair<uint8_t, uint8_t>>& seen) : seen_(seen) {}
  void CountPair(const uint8_t* block, const uint8_t* key, ColumnCounters& counters) override {
    seen_.emplace_back(*block, *key);
    counters.EndPair();
  }
  bool TakesPairsByKey() const override { return true; }

 private:
  std::vector<std::pair<uint8_t, uint8_t>>& seen_;
};

// Every pair comes once, those of one key in a row within a chunk, and a
// chunk shorter than the keys still gets each of its pairs.
TEST(ParallelCountingTest, ACounterThatTakesPairsByKeyGetsEveryPairOnceKeyAfterKey) {
  for (const int32_t keys : {1, 3, 7}) {
    const int32_t blocks = 200;
    const RunSettings params = RunSettingsFor(8, 8, blocks, keys, 1);
    InputSets sets;
    for (int32_t b = 0; b < blocks; ++b) sets.Blocks.push_back(static_cast<uint8_t>(b));
    for (int32_t k = 0; k < keys; ++k) sets.Keys.push_back(static_cast<uint8_t>(k));
    std::vector<std::pair<uint8_t, uint8_t>> seen;
    const PairCounterFactory recorder = [&](const RunSettings&) {
      return std::make_unique<KeyByKeyRecorder>(seen);
    };
    CollectOptions options;
    options.threads = 1;
    auto counts = std::make_unique<AvalancheCounts>();
    CollectAvalanche(params, sets, recorder, *counts, options);
    std::vector<std::pair<uint8_t, uint8_t>> sorted = seen;
    std::sort(sorted.begin(), sorted.end());
    std::vector<std::pair<uint8_t, uint8_t>> every;
    for (int32_t b = 0; b < blocks; ++b) {
      for (int32_t k = 0; k < keys; ++k)
        every.emplace_back(static_cast<uint8_t>(b), static_cast<uint8_t>(k));
    }
    EXPECT_EQ(sorted, every) << keys << " keys";
    int32_t key_changes = 0;
    for (size_t i = 1; i < seen.size(); ++i) key_changes += seen[i].second != seen[i - 1].second;
    // In the pair order the key changes at every pair; key by key once per
    // chunk and key, and the chunks are a sixteenth of the pairs, shorter
    // towards the end.
    EXPECT_LE(key_changes, blocks * keys / 8) << keys << " keys";
  }
}

// A thousand threads asked for get as many workers as the memory of their
// buffers allows, never fewer than one per processor: the workers' memory
// does not grow with the threads asked for.
TEST(ParallelCountingTest, TheWorkersKeepTheirMemoryWithinTheBoundWhateverTheThreads) {
  const int64_t processors = WorkerPool::UsableProcessors();
  const struct {
    const char* what;
    int32_t block_bits;
    int32_t key_bits;
    bool bic;
    size_t held;
    int64_t most_by_memory;  // kWorkersMemory over a lower bound of a worker's bytes
  } cases[] = {
      {"small workers", 16, 16, false, 0, 1024},
      {"a byte counter per column and bit", 512, 512, false, 0, kWorkersMemory >> 20},
      {"16 MiB more for the pair counts", 512, 512, true, 0, kWorkersMemory / (size_t{17} << 20)},
      // Four blocks of pair differences, 1.5 MiB each.
      {"Serpent's lengths with the pair counts", 128, 256, true, 0,
       kWorkersMemory / (size_t{6} << 20)},
      {"what the pair counter holds", 16, 16, false, size_t{64} << 20, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const RunSettings params = RunSettingsFor(c.block_bits, c.key_bits, 2048, 1, 1);
    const InputSets sets = RandomSets(params, 3);
    BicCounts bic;
    CollectOptions options;
    options.threads = 1024;
    if (c.bic) options.bic = &bic;
    int64_t made = 0;
    const PairCounterFactory idle = [&](const RunSettings&) {
      ++made;
      return std::make_unique<IdleCounter>(c.held);
    };
    auto counts = std::make_unique<AvalancheCounts>();
    CollectAvalanche(params, sets, idle, *counts, options);
    EXPECT_LE(made, std::max(processors, c.most_by_memory));
    EXPECT_GE(made, std::min<int64_t>(processors, 1024));
  }
}

// A counting that fails before any pair is counted leaves the BIC counts
// as their fresh pages hold them: clearing them would fault in all of them
// (535 MB at 512/512 bits) just when memory may be short.
TEST(ParallelCountingTest, AFailureBeforeTheCountingLeavesThePairCountsUnwritten) {
  const RunSettings params = RunSettingsFor(512, 512, 64, 1, 1);
  const InputSets sets = RandomSets(params, 4);
  BicCounts bic;
  CollectOptions options;
  options.threads = 4;
  options.bic = &bic;
  int made = 0;
  const PairCounterFactory second_fails = [&](const RunSettings&) -> std::unique_ptr<PairCounter> {
    if (++made == 2) throw PairFailure(-1);
    return std::make_unique<IdleCounter>(0);
  };
  auto counts = std::make_unique<AvalancheCounts>();
  const uint64_t before = CurrentMemoryUse().resident;
  EXPECT_THROW(CollectAvalanche(params, sets, second_fails, *counts, options), PairFailure);
  EXPECT_LT(CurrentMemoryUse().resident, before + (uint64_t{100} << 20));
  EXPECT_EQ(bic.Columns(), 1024);
  EXPECT_TRUE(*counts == AvalancheCounts{});
}

}  // namespace
}  // namespace avalanche
