// The loader's refusals and the counting of a loaded primitive, checked
// against the one-trial-at-a-time counting of the same code.
#include "core/plugin/plugin_primitive.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "core/judging/sweep.h"
#include "core/testing/loaded_library.h"
#include "core/testing/random_sets.h"
#include "core/testing/temp_dir.h"

namespace avalanche {
namespace {

using testing::RandomSets;

// The folder is always part of the result, so Load gets a path with a '/'. Tests reuse the same
// string to look the library up again and to match the start of error messages.
std::string TestPlugin(const std::string& name) {
  return std::string(AVALANCHE_TEST_PLUGIN_DIR) + "/" + name + testing::kLibrarySuffix;
}

// The message of the PluginError that loading path throws; "" when it loads.
std::string LoadError(const std::string& path) {
  // Only PluginError is turned into text; any other exception leaves the function and fails the
  // calling test. The reference Load returns is dropped at once, so a library that does load is
  // not kept by this call.
  try {
    PluginPrimitive::Load(path);
  } catch (const PluginError& error) {
    return error.what();
  }
  return "";
}

TEST(PluginLoadTest, EveryFaultIsOneLineNamingTheFile) {
  const testing::TempDir dir;
  // 200 bytes are more than a whole ELF header, so the loader gets as far as rejecting the
  // contents. The empty file below stops earlier, at its length.
  const std::string text_file = dir.Write("notes.so", std::string(200, 'x'));
  const std::string empty_file = dir.Write("empty.so", "");
  struct Case {
    std::string path;
    std::string says;
  };
  // The loader's own texts; Windows's differ from wine's, so there the name
  // alone is checked.
#if defined(_WIN32)
  const std::string not_found, not_elf, too_short, a_directory;
  const std::string folder = dir.Path("");
#else
  const std::string not_found = "No such file or directory";
  const std::string not_elf = "invalid ELF header";
  const std::string too_short = "file too short";
  const std::string a_directory = "cannot read file data";
  const std::string folder = dir.Root().string();
#endif
  // Each row pairs a path with a fragment of the expected message. A range whose ends are swapped
  // shares the text of one outside the limits: 128..64 is reported as "not within 8..512" although
  // both numbers lie inside, and rounds 1..0 likewise.
  const Case cases[] = {
      {dir.Path("missing.so"), not_found},
      {"no-such-plugin.so", not_found},  // named as given, without a folder added
      {text_file, not_elf},
      {empty_file, too_short},
      {folder, a_directory},
      {TestPlugin("no_symbol"), "exports no avalanche_primitive_v1"},
      {TestPlugin("null_description"), "avalanche_primitive_v1 returned a null pointer"},
      {TestPlugin("bad_abi"), "interface version 2 is not known (this bench knows 1)"},
      {TestPlugin("null_name"), "the primitive has no name"},
      {TestPlugin("empty_name"), "the primitive has no name"},
      {TestPlugin("block_below_8"), "block bits 4..512 (default 64) not within 8..512"},
      {TestPlugin("key_above_512"), "key bits 8..520 (default 64) not within 8..512"},
      {TestPlugin("block_min_over_max"), "block bits 128..64 (default 64) not within 8..512"},
      {TestPlugin("key_default_outside"),
       "key bits 128..256 (default 64): the default lies outside the range"},
      {TestPlugin("rounds_zero"), "rounds 1..0 (default 0) not within 1..128"},
      {TestPlugin("rounds_above_128"), "rounds 1..129 (default 4) not within 1..128"},
      {TestPlugin("rounds_default_outside"),
       "rounds 1..10 (default 11): the default lies outside the range"},
      {TestPlugin("null_set_key"), "set_key is a null function"},
      {TestPlugin("null_encrypt"), "encrypt is a null function"},
      {TestPlugin("huge_state"), "a key state of 2000000 bytes is over the 1048576"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const std::string message = LoadError(c.path);
    // rfind with position 0 can match only at the very start, so this asks whether the message
    // begins with the path. A library that loaded by mistake gives an empty message and fails here
    // too.
    EXPECT_EQ(message.rfind(c.path, 0), 0U) << message;
    EXPECT_NE(message.find(c.says), std::string::npos) << message;
    EXPECT_EQ(message.find('\n'), std::string::npos) << message;
  }
}

TEST(PluginLoadTest, GivesTheDescriptionAndKeepsTheLibraryWhileUsed) {
  const std::string path = TestPlugin("good");
  std::shared_ptr<const PluginPrimitive> plugin = PluginPrimitive::Load(path);
  EXPECT_EQ(plugin->Path(), path);
  EXPECT_EQ(plugin->Name(), "test mixer");
  EXPECT_EQ(plugin->Api().default_block_bits, 64);
  EXPECT_EQ(plugin->Api().max_rounds, 128);
  // The factory holds its own reference to the plugin. Once the test's pointer is reset below,
  // that reference is what must keep the library loaded.
  const PairCounterFactory factory = PluginCounterFactory(plugin);
  plugin.reset();
  // Found only while something holds it.
  void* held = testing::FindLoaded(path);
  ASSERT_NE(held, nullptr);
  testing::ReleaseLoaded(held);
  // Making a counter after the reset uses the description through the factory's reference alone;
  // 64-bit blocks and keys with one round lie within the ranges of this library.
  EXPECT_NE(factory(RunSettingsFor(64, 64, 1, 1, 1)), nullptr);
}

TEST(PluginLoadTest, ANameWithoutSlashIsAFileOfTheWorkingDirectory) {
  // The C library is on every library path but not in the plugins' directory.
#if defined(_WIN32)
  EXPECT_NE(LoadError("msvcrt.dll"), "");
#else
  EXPECT_NE(LoadError("libc.so.6").find("No such file or directory"), std::string::npos);
#endif
  // The working directory belongs to the whole process, so it is saved here and put back before
  // the final expectation. Catching PluginError below makes sure a refused load still reaches the
  // line that restores it.
  const std::string before = std::filesystem::current_path().string();
  std::filesystem::current_path(AVALANCHE_TEST_PLUGIN_DIR);
  std::string message = "not loaded";
  try {
    // The name is copied into a std::string within this statement because Name() only views text
    // the library owns. The temporary reference from Load ends with the statement, and the library
    // may be unloaded then.
    message =
        std::string(PluginPrimitive::Load(std::string("good") + testing::kLibrarySuffix)->Name());
  } catch (const PluginError& error) {
    message = error.what();
  }
  std::filesystem::current_path(before);
  EXPECT_EQ(message, "test mixer");
}

TEST(PluginLoadTest, ValidatePrimitiveTakesTheRangeEnds) {
  avalanche_primitive api{};
  api.abi = AVALANCHE_PRIMITIVE_ABI;
  api.name = "x";
  api.min_block_bits = api.default_block_bits = 8;
  api.max_block_bits = 512;
  // Equal minimum and maximum make a range of a single length, here 512 bits, which has to pass
  // along with its default.
  api.min_key_bits = 512;
  api.max_key_bits = api.default_key_bits = 512;
  // The description has no field for the fewest rounds; the lower end is fixed at 1. A maximum of
  // 128 with a default of 1 therefore touches both ends.
  api.max_rounds = 128;
  api.default_rounds = 1;
  api.key_state_bytes = kMaxKeyStateBytes;
  api.set_key = [](void*, const uint8_t*, int32_t, int32_t) { return 0; };
  api.encrypt = [](const void*, uint8_t*, int32_t, int32_t) {};
  EXPECT_NO_THROW(ValidatePrimitive(api, "x.so"));
  api.key_state_bytes = 0;  // a primitive that keeps nothing
  EXPECT_NO_THROW(ValidatePrimitive(api, "x.so"));
}

// The library's own count of promises the program broke.
unsigned long Violations(const PluginPrimitive& plugin) {
  // Looks up the copy that is already loaded, so the count read is that of the instance the
  // counters used. ~0UL stands for a library or symbol that was not found, which makes an
  // expectation of zero fail instead of passing unnoticed.
  void* handle = testing::FindLoaded(plugin.Path());
  if (handle == nullptr) return ~0UL;
  const auto count =
      reinterpret_cast<unsigned long (*)()>(testing::SymbolOf(handle, "test_plugin_violations"));
  const unsigned long result = count != nullptr ? count() : ~0UL;
  testing::ReleaseLoaded(handle);
  return result;
}

// The primitive through the one-trial-at-a-time counter: every encryption
// prepares its key afresh, from the buffers with the bits past the lengths
// cleared.
BlockEncryptor Unprepared(const avalanche_primitive& api, const RunSettings& params) {
  // api is captured by reference and must outlive the returned encryptor, while params is copied.
  // The block is cleaned and encrypted in place; the key is const and is cleaned in a copy.
  return [&api, params](TWorkBuf& block, const TWorkBuf& key, uint8_t rounds) {
    alignas(64) std::array<uint8_t, 256> state{};
    TWorkBuf clean_key = key;
    // For 21 key bits, 21 % 8 is 5, so byte 2 keeps its low five bits through the mask 31.
    // Whole-byte lengths must skip this step, since the index would then name the byte after the
    // key's last one.
    if (params.KeyBits % 8 != 0)
      clean_key[static_cast<size_t>(params.KeyBits / 8)] &=
          static_cast<uint8_t>((1U << (params.KeyBits % 8)) - 1U);
    if (params.BlockBits % 8 != 0)
      block[static_cast<size_t>(params.BlockBits / 8)] &=
          static_cast<uint8_t>((1U << (params.BlockBits % 8)) - 1U);
    api.set_key(state.data(), clean_key.data(), params.KeyBits, rounds);
    api.encrypt(state.data(), block.data(), params.BlockBits, rounds);
  };
}

TEST(PluginCountingTest, EveryThreadCountGivesTheCountsOfFreshKeys) {
  const auto plugin = PluginPrimitive::Load(TestPlugin("good"));
  // Unprepared keeps the key state in a fixed array of 256 bytes, so a larger state must stop the
  // test before set_key writes past its end.
  ASSERT_LE(plugin->Api().key_state_bytes, 256U);
  struct Case {
    int32_t block_bits, key_bits, blocks, keys, rounds;
  };
  const Case cases[] = {
      {64, 64, 5, 3, 4},
      {13, 21, 4, 3, 2},  // partial last bytes, whose upper bits the sets hold
                          // set
      {8, 8, 6, 2, 1},
      {7 + 8 * 3, 9, 3, 2, 3},
      {512, 512, 2, 2, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.block_bits) + "/" + std::to_string(c.key_bits));
    const RunSettings params = RunSettingsFor(c.block_bits, c.key_bits, c.blocks, c.keys, c.rounds);
    const InputSets sets = RandomSets(params, static_cast<uint32_t>(c.block_bits + c.key_bits));
    // The expected counts come from a single thread that prepares every key afresh. Both ways of
    // counting get the same sets, so a difference can only come from the prepared keys or the
    // threading.
    CollectOptions one;
    one.threads = 1;
    const auto expected = std::make_unique<AvalancheCounts>();
    CollectAvalanche(params, sets, Unprepared(plugin->Api(), params), *expected, one);
    // Seven threads are more than the last case has pairs, 2 blocks times 2 keys, so sharing out
    // too little work is covered as well.
    for (const int32_t threads : {1, 2, 7}) {
      const auto counts = std::make_unique<AvalancheCounts>();
      CollectOptions options;
      options.threads = threads;
      CollectAvalanche(params, sets, PluginCounterFactory(plugin), *counts, options);
      EXPECT_TRUE(*counts == *expected) << threads << " threads";
    }
  }
  // Read after all the cases, while plugin still holds the library, so it covers the calls made
  // through Unprepared as well as those of the counters.
  EXPECT_EQ(Violations(*plugin), 0UL);
}

TEST(PluginCountingTest, ParamsOutsideThePrimitiveRangesAreRangeErrors) {
  avalanche_primitive api = PluginPrimitive::Load(TestPlugin("good"))->Api();
  api.min_block_bits = 16;
  api.max_block_bits = 128;
  api.min_key_bits = 32;
  api.max_key_bits = 64;
  api.max_rounds = 10;
  struct Case {
    int32_t block_bits, key_bits, rounds;
    bool accepted;
  };
  // The two accepted rows sit on the lower and upper ends of the narrowed ranges. Each refused row
  // breaks just one of them: block 8 or 136 against 16..128, key 24 or 72 against 32..64, rounds 0
  // or 11 against 1..10.
  const Case cases[] = {
      {16, 32, 1, true},  {128, 64, 10, true}, {8, 32, 1, false},  {136, 32, 1, false},
      {16, 24, 1, false}, {16, 72, 1, false},  {16, 32, 0, false}, {16, 32, 11, false},
  };
  for (const Case& c : cases) {
    const RunSettings params = RunSettingsFor(c.block_bits, c.key_bits, 1, 1, c.rounds);
    EXPECT_EQ(PrimitiveAccepts(api, params), c.accepted)
        << c.block_bits << "/" << c.key_bits << "/" << c.rounds;
    if (c.accepted) {
      EXPECT_NE(MakePairCounter(params, api, "x.so"), nullptr);
    } else {
      EXPECT_THROW(MakePairCounter(params, api, "x.so"), RangeError);
    }
  }
}

TEST(PluginCountingTest, ARefusedKeyEndsTheRunNamingTheFile) {
  const std::string path = TestPlugin("refusing");
  const auto plugin = PluginPrimitive::Load(path);
  const RunSettings params = RunSettingsFor(16, 16, 3, 4, 2);
  InputSets sets = RandomSets(params, 5);
  // Two bits set: no key trial's flipped key has a zero first byte.
  for (size_t k = 0; k < 4; ++k) sets.Keys[2 * k] = 3;
  const auto counts = std::make_unique<AvalancheCounts>();
  // Counted while every key is accepted: each pair once in every column.
  CollectAvalanche(params, sets, PluginCounterFactory(plugin), *counts, CollectOptions{});
  // With 16 block bits and 16 key bits there are 32 flips, so these are the first and last
  // columns. Distances run from 0 to 16 inclusive, and 3 blocks times 4 keys make the 12 pairs.
  for (const int32_t column : {1, 32}) {
    int32_t pairs = 0;
    for (int32_t d = 0; d <= 16; ++d) pairs += counts->DistCounts.At(d, column);
    EXPECT_EQ(pairs, 12) << column;
  }
  // 16-bit keys take two bytes each, so index 4 is the first byte of the third key.
  sets.Keys[2 * 2] = 0;  // key 3
  for (const int32_t threads : {1, 7}) {
    try {
      CollectOptions options;
      options.threads = threads;
      CollectAvalanche(params, sets, PluginCounterFactory(plugin), *counts, options);
      ADD_FAILURE() << "no failure";
    } catch (const PluginError& error) {
      EXPECT_EQ(std::string(error.what()),
                path + ": the primitive refused a key (set_key returned 7)");
    }
    // counts still held the totals of the successful run before the first failing one, so equality
    // with a fresh object shows that a failed run leaves no old or partial counts behind.
    EXPECT_TRUE(*counts == AvalancheCounts{});
  }
}

TEST(PluginCountingTest, SweepRowsAreTheRunsOfTheirRoundCounts) {
  const auto plugin = PluginPrimitive::Load(TestPlugin("good"));
  const RunSettings params = RunSettingsFor(24, 40, 4, 2, 1);
  const InputSets sets = RandomSets(params, 11);
  const auto counts = std::make_unique<AvalancheCounts>();
  // Both ends of the sweep are included: rounds 2, 3 and 4 give three rows, and the Rounds value
  // of 1 in params is not among them.
  const auto rows = SweepRounds(params, sets, PluginCounterFactory(plugin), 2, 4, *counts);
  ASSERT_EQ(rows.size(), 3U);
  const auto single = std::make_unique<AvalancheCounts>();
  for (const SweepRow& row : rows) {
    RunSettings round_params = params;
    round_params.Rounds = row.Rounds;
    CollectAvalanche(round_params, sets, PluginCounterFactory(plugin), *single, CollectOptions{});
    const Figures figures = ComputeFigures(round_params, *single);
    EXPECT_EQ(row.Values.T1, figures.T1) << row.Rounds;
    EXPECT_EQ(row.Values.T4, figures.T4) << row.Rounds;
  }
  // single now holds the run of the last row, 4 rounds, and the sweep must leave the counts of
  // that same round count in its output.
  EXPECT_TRUE(*counts == *single);
}

}  // namespace
}  // namespace avalanche
