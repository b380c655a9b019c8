#include "core/counting/input_sets.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <numeric>

#include "core/common/errors.h"
#if !defined(_WIN32)
#include "core/testing/stream_feed.h"
#endif
#include "core/testing/temp_dir.h"

namespace avalanche {
namespace {

using testing::TempDir;

std::vector<uint8_t> Counting(size_t size, uint8_t first = 0) {
  std::vector<uint8_t> bytes(size);
  std::iota(bytes.begin(), bytes.end(), first);
  return bytes;
}

class LoadInputSetsTest : public ::testing::Test {
 protected:
  TempDir dir_;
  InputSets sets_;
};

TEST_F(LoadInputSetsTest, CountsAreLoweredToWholeUnits) {
  const struct {
    int32_t block_bits, key_bits, max_blocks, max_keys;
    size_t data_size, key_size;
    int32_t block_count, key_count;
  } cases[] = {
      {128, 256, 0, 0, 100, 64, 6, 2},   // 4 trailing bytes not read
      {128, 256, 3, 1, 1000, 32, 3, 1},  // the first 48 bytes
      {12, 16, 0, 0, 7, 3, 3, 1},        // 12-bit blocks take 2 bytes
      {8, 8, 5, 10, 5, 10, 5, 10},       // exact fits
      {512, 512, 0, 1, 200, 300, 3, 1},
  };
  for (const auto& c : cases) {
    RunSettings params = RunSettingsFor(c.block_bits, c.key_bits, c.max_blocks, c.max_keys, 1);
    const auto data = dir_.Write("data", Counting(c.data_size, 0));
    const auto keys = dir_.Write("keys", Counting(c.key_size, 100));
    LoadInputSets(params, sets_, data, keys);
    EXPECT_EQ(params.BlockCount, c.block_count);
    EXPECT_EQ(params.KeyCount, c.key_count);
    EXPECT_EQ(sets_.Blocks, Counting(static_cast<size_t>(c.block_count * params.BlockBytes), 0));
    EXPECT_EQ(sets_.Keys, Counting(static_cast<size_t>(c.key_count * params.KeyBytes), 100));
  }
}

TEST_F(LoadInputSetsTest, OneFileMayServeAsBoth) {
  RunSettings params = RunSettingsFor(16, 32, 0, 0, 1);
  const auto both = dir_.Write("both", Counting(10));
  LoadInputSets(params, sets_, both, both);
  EXPECT_EQ(sets_.Blocks, Counting(10));
  EXPECT_EQ(sets_.Keys, Counting(8));
}

TEST_F(LoadInputSetsTest, ReadOnlyFilesAreNeverOpenedForWriting) {
  RunSettings params = RunSettingsFor(16, 16, 0, 0, 1);
  const auto data = dir_.Write("data", Counting(4));
  ::chmod(data.c_str(), 0444);
  std::filesystem::permissions(dir_.Root(), std::filesystem::perms(0555));
  LoadInputSets(params, sets_, data, data);
  EXPECT_EQ(params.BlockCount, 2);
  EXPECT_EQ(testing::ReadBytes(data), std::string("\0\1\2\3", 4));
}

TEST_F(LoadInputSetsTest, FailuresAndWhatTheyLeave) {
  const auto data = dir_.Write("data", Counting(64));
  const auto keys = dir_.Write("keys", Counting(64));
  const auto empty = dir_.Write("empty", "");
  const auto short_data = dir_.Write("short", Counting(15));
  sets_.Blocks = {42};
  sets_.Keys = {43};

  // An empty key file fails before the data file is read.
  RunSettings params = RunSettingsFor(128, 256, 0, 0, 1);
  EXPECT_THROW(LoadInputSets(params, sets_, data, empty), RangeError);
  EXPECT_EQ(params.KeyCount, 0);
  EXPECT_EQ(sets_.Blocks, std::vector<uint8_t>{42});

  // A data file shorter than one block fails after the keys were replaced.
  params = RunSettingsFor(128, 256, 0, 0, 1);
  EXPECT_THROW(LoadInputSets(params, sets_, short_data, keys), RangeError);
  EXPECT_EQ(params.KeyCount, 2);
  EXPECT_EQ(sets_.Keys, Counting(64));

  // The data file is opened first, so its failure is the one seen.
  params = RunSettingsFor(128, 256, 0, 0, 1);
  try {
    LoadInputSets(params, sets_, dir_.Path("missing-data"), dir_.Path(""));
    FAIL();
  } catch (const InOutError& error) {
    EXPECT_STREQ(error.what(), "File not found");
  }
  try {
    LoadInputSets(params, sets_, dir_.Path(""), keys);
    FAIL();
  } catch (const InOutError& error) {
    EXPECT_STREQ(error.what(), "File access denied");  // a directory
  }
}

TEST_F(LoadInputSetsTest, HugeFilesAreRefusedClearly) {
  const auto huge = dir_.Write("huge", "");
  std::filesystem::resize_file(huge, std::uintmax_t{3} << 30);
  RunSettings params = RunSettingsFor(16, 16, 1, 1, 1);
  EXPECT_THROW(LoadInputSets(params, sets_, huge, huge), FileTooLargeError);
}

#if !defined(_WIN32)  // pipes, FIFOs and /dev/zero
std::string AsText(const std::vector<uint8_t>& bytes) {
  return {bytes.begin(), bytes.end()};
}

// The same bytes through pipes load as from regular files.
TEST_F(LoadInputSetsTest, StreamsLoadAsTheirFiles) {
  const struct {
    int32_t block_bits, key_bits, max_blocks, max_keys;
    size_t data_size, key_size;
  } cases[] = {
      {128, 256, 0, 0, 100, 64},          // all whole units, the rest behind them
      {128, 256, 3, 1, 1000, 32},         // fewer than the streams hold
      {12, 16, 0, 0, 7, 3},               // 12-bit blocks take 2 bytes
      {16, 16, 0, 0, 3 << 20, 1 << 17},   // longer than a pipe's buffer
      {16, 16, 1 << 19, 5, 3 << 20, 10},  // the blocks end inside the stream
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.data_size);
    const auto data = Counting(c.data_size, 0);
    const auto keys = Counting(c.key_size, 100);
    RunSettings from_files = RunSettingsFor(c.block_bits, c.key_bits, c.max_blocks, c.max_keys, 1);
    RunSettings from_streams = from_files;
    LoadInputSets(from_files, sets_, dir_.Write("data", data), dir_.Write("keys", keys));
    InputSets streamed;
    testing::StreamFeed data_feed(AsText(data));
    testing::StreamFeed key_feed(AsText(keys));
    LoadInputSets(from_streams, streamed, data_feed.Path(), key_feed.Path());
    EXPECT_EQ(from_streams.BlockCount, from_files.BlockCount);
    EXPECT_EQ(from_streams.KeyCount, from_files.KeyCount);
    EXPECT_EQ(streamed.Blocks, sets_.Blocks);
    EXPECT_EQ(streamed.Keys, sets_.Keys);
  }
}

// Read twice, a stream would give the data set its start and the keys what
// was left; read once it gives both the start, as a regular file does.
TEST_F(LoadInputSetsTest, OneStreamNamedTwiceIsReadOnceForBoth) {
  for (const char* other_name : {"", "/proc/self/fd/"}) {
    SCOPED_TRACE(other_name);
    RunSettings params = RunSettingsFor(16, 32, 0, 0, 1);
    testing::StreamFeed both(AsText(Counting(10)));
    const std::string fd = both.Path().substr(both.Path().rfind('/') + 1);
    const std::string key_path = *other_name == '\0' ? both.Path() : other_name + fd;
    LoadInputSets(params, sets_, both.Path(), key_path);
    EXPECT_EQ(sets_.Blocks, Counting(10));
    EXPECT_EQ(sets_.Keys, Counting(8));
  }
}

// A stream's failure comes where a regular file's would: the key file is
// looked at first, whatever came first from the streams.
TEST_F(LoadInputSetsTest, StreamFailuresComeWhereAFilesWould) {
  const auto empty = dir_.Write("empty", "");
  const auto keys = dir_.Write("keys", Counting(64));
  // Counts that take a little of /dev/zero: with all of it wanted, 2 GiB of
  // it would be held before it is refused.
  RunSettings params = RunSettingsFor(128, 256, 10, 2, 1);
  EXPECT_THROW(LoadInputSets(params, sets_, "/dev/zero", empty), RangeError);
  params = RunSettingsFor(128, 256, 10, 2, 1);
  try {
    LoadInputSets(params, sets_, "/dev/zero", keys, "--data /dev/zero", "--key-file k");
    FAIL();
  } catch (const NamedError& error) {
    EXPECT_STREQ(error.what(), "--data /dev/zero: File too large (2 GiB or more): /dev/zero");
  }
  EXPECT_EQ(sets_.Keys, Counting(64));
  params = RunSettingsFor(128, 256, 10, 2, 1);
  try {
    LoadInputSets(params, sets_, "/dev/zero", "/dev/zero", "--data z", "--key-file z");
    FAIL();
  } catch (const NamedError& error) {
    EXPECT_STREQ(error.what(), "--key-file z: File too large (2 GiB or more): /dev/zero");
  }
}

#endif

TEST(GenerateInputSetsTest, DrawsBlocksThenKeysBelow255) {
  const RunSettings params = RunSettingsFor(24, 40, 2000, 300, 1);
  Generator generator(99);
  Generator replay(99);
  InputSets sets;
  GenerateInputSets(params, sets, generator);
  ASSERT_EQ(sets.Blocks.size(), 6000U);
  ASSERT_EQ(sets.Keys.size(), 1500U);
  for (const uint8_t byte : sets.Blocks) ASSERT_EQ(byte, replay.Below(255));
  for (const uint8_t byte : sets.Keys) ASSERT_EQ(byte, replay.Below(255));
  EXPECT_EQ(generator, replay);
  std::array<bool, 256> seen{};
  for (const uint8_t byte : sets.Blocks) seen[byte] = true;
  EXPECT_FALSE(seen[255]);
  EXPECT_EQ(std::count(seen.begin(), seen.end(), true), 255);
}

TEST(GenerateInputSetsTest, ConsecutiveRunsContinueTheSequence) {
  const RunSettings params = RunSettingsFor(128, 256, 3, 1, 1);
  Generator generator(5);
  InputSets first;
  InputSets second;
  GenerateInputSets(params, first, generator);
  GenerateInputSets(params, second, generator);
  EXPECT_NE(first.Blocks, second.Blocks);
  Generator restart(5);
  InputSets again;
  GenerateInputSets(params, again, restart);
  EXPECT_EQ(again.Blocks, first.Blocks);
  EXPECT_EQ(again.Keys, first.Keys);
}

TEST(GenerateInputSetsTest, UnlimitedCountsFailBeforeTheSetIsTouched) {
  InputSets sets;
  sets.Blocks = {1, 2};
  sets.Keys = {3};
  Generator generator(1);
  const Generator before = generator;

  // Two or more bytes a block: the byte count overflows.
  EXPECT_THROW(GenerateInputSets(RunSettingsFor(16, 16, 0, 1, 1), sets, generator),
               IntOverflowError);
  EXPECT_EQ(sets.Blocks, (std::vector<uint8_t>{1, 2}));
  EXPECT_EQ(generator, before);

  // One byte a block: too large to hold.
  EXPECT_THROW(GenerateInputSets(RunSettingsFor(8, 16, 0, 1, 1), sets, generator),
               OutOfMemoryError);
  EXPECT_EQ(sets.Blocks, (std::vector<uint8_t>{1, 2}));

  // Only the keys unlimited: the blocks are drawn first.
  EXPECT_THROW(GenerateInputSets(RunSettingsFor(16, 16, 4, 0, 1), sets, generator),
               IntOverflowError);
  EXPECT_EQ(sets.Blocks.size(), 8U);
  EXPECT_EQ(sets.Keys, std::vector<uint8_t>{3});
}

TEST(SaveInputSetsTest, SavedSetsLoadBackUnchanged) {
  TempDir dir;
  InputSets sets;
  Generator generator(8);
  const RunSettings generated = RunSettingsFor(12, 24, 7, 3, 1);
  GenerateInputSets(generated, sets, generator);
  PendingOutputs outputs;
  SaveInputSets(sets, outputs, outputs.Add(dir.Path("s.data")), outputs.Add(dir.Path("s.keys")));
  outputs.Commit();
  RunSettings loaded = RunSettingsFor(12, 24, 0, 0, 1);
  InputSets back;
  LoadInputSets(loaded, back, dir.Path("s.data"), dir.Path("s.keys"));
  EXPECT_EQ(loaded, generated);
  EXPECT_EQ(back.Blocks, sets.Blocks);
  EXPECT_EQ(back.Keys, sets.Keys);
}

}  // namespace
}  // namespace avalanche
