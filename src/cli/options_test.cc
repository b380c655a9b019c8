/*
 * Table-driven tests pin down how round ranges and shards are read from text, and how a shard's
 * slice of the pairs is computed. Refusals are checked by exception type and, in two of the tests,
 * by exact message, so rewording an error in the parsers means changing the tables here. Each row
 * runs under a trace naming its input, and the checks are non-fatal, so one bad row does not hide
 * the rows after it.
 */
#include "cli/options.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <utility>
#include <vector>

#include "cli/run_inputs.h"

namespace avalanche::cli {
namespace {

TEST(ParseRoundRangeTest, ReadsOneCountOrARange) {
  struct Case {
    const char* text;
    int first;
    int last;
    bool sweep;
  };
  // "08-010" must give 8 to 10: read as octal, 010 would be 8 and 08 no number at all. "7-7"
  // covers a single count that is still a sweep, because of its dash.
  for (const Case c :
       {Case{"1", 1, 1, false}, Case{"128", 128, 128, false}, Case{"1-32", 1, 32, true},
        Case{"7-7", 7, 7, true}, Case{"1-128", 1, 128, true}, Case{"08-010", 8, 10, true},
        Case{"0000000001", 1, 1, false}}) {
    SCOPED_TRACE(c.text);
    const RoundRange range = ParseRoundRange(c.text);
    EXPECT_EQ(range.first, c.first);
    EXPECT_EQ(range.last, c.last);
    EXPECT_EQ(range.sweep, c.sweep);
  }
}

TEST(ParseRoundRangeTest, RejectsWhatIsNotARoundCountOrARange) {
  // "99999999999" does not fit a 32-bit int, yet must end in std::invalid_argument too; a
  // std::out_of_range would fail here, as it is not derived from that type.
  for (const char* text : {"", "0", "129", "-1", "1-", "-5", "5-3", "1-129", "0-4", "a", "1.5",
                           "1-2-3", " 3", "3 ", "+3", "1 - 3", "99999999999"}) {
    SCOPED_TRACE(text);
    EXPECT_THROW(ParseRoundRange(text), std::invalid_argument);
  }
}

// A text of another shape is quoted whole, not the part before or after its
// dash; a count out of range or a backward range says so.
TEST(ParseRoundRangeTest, MessagesQuoteTheTextAsGiven) {
  // Shape is judged before range: "-3" is refused as a text, while "0" and the 129 of "2-129" are
  // well formed and refused by value.
  const struct {
    const char* text;
    const char* message;
  } cases[] = {
      {"-3", "'-3' is not a round count or a range A-B"},
      {"3-", "'3-' is not a round count or a range A-B"},
      {"1-2-3", "'1-2-3' is not a round count or a range A-B"},
      {"-", "'-' is not a round count or a range A-B"},
      {"", "'' is not a round count or a range A-B"},
      {"x-5", "'x-5' is not a round count or a range A-B"},
      {"0", "Value 0 not in range 1 to 128"},
      {"2-129", "Value 129 not in range 1 to 128"},
      {"5-3", "the range 5-3 runs backwards; write A-B with A <= B"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    try {
      ParseRoundRange(c.text);
      ADD_FAILURE() << "no exception";
    } catch (const std::invalid_argument& error) {
      EXPECT_STREQ(error.what(), c.message);
    }
  }
}

}  // namespace
}  // namespace avalanche::cli

namespace avalanche::cli {
namespace {

TEST(ParseShardTest, ReadsKOfN) {
  // The parentheses keep the comma inside the braces from splitting the macro's arguments.
  EXPECT_EQ(ParseShard("1/1"), (Shard{1, 1}));
  EXPECT_EQ(ParseShard("3/4"), (Shard{3, 4}));
  EXPECT_EQ(ParseShard("007/10"), (Shard{7, 10}));
  EXPECT_EQ(ParseShard("2147483647/2147483647"), (Shard{2147483647, 2147483647}));
}

TEST(ParseShardTest, RefusesWhatIsNotAShardWithItsReason) {
  const std::pair<const char*, const char*> cases[] = {
      {"3", "'3' is not a shard K/N such as 1/4"},
      {"1/", "'1/' is not a shard K/N such as 1/4"},
      {"/4", "'/4' is not a shard K/N such as 1/4"},
      {"1/2/3", "'1/2/3' is not a shard K/N such as 1/4"},
      {"+1/4", "'+1/4' is not a shard K/N such as 1/4"},
      {"-1/4", "'-1/4' is not a shard K/N such as 1/4"},
      {"1 /4", "'1 /4' is not a shard K/N such as 1/4"},
      {"0/4", "Value 0 not in range 1 to 2147483647"},
      {"1/0", "Value 0 not in range 1 to 2147483647"},
      {"1/2147483648", "Value 2147483648 not in range 1 to 2147483647"},
      {"5/4", "shard 5 of 4: K is at most N"},
  };
  for (const auto& [text, says] : cases) {
    SCOPED_TRACE(text);
    try {
      ParseShard(text);
      ADD_FAILURE() << "accepted";
    } catch (const std::invalid_argument& error) {
      // Both sides are C strings, so one is made a std::string to compare characters instead of
      // addresses.
      EXPECT_EQ(std::string(error.what()), says);
    }
  }
}

// The shards of a run follow one another without gap or overlap, differ by
// at most one pair, and the later ones take the extra pairs.
TEST(ShardPairsTest, SplitsThePairsIntoContiguousNearlyEqualParts) {
  struct Case {
    int64_t pairs;
    int32_t count;
    std::vector<int64_t> starts;  // of shards 1..N, then the end
  };
  // Shard K ends at K * pairs / count rounded down: 10 pairs in 4 give 2, 5, 7 and 10, thus sizes
  // 2, 3, 2, 3. The last row lists only shard 1, which ends at 2147483649.
  const Case cases[] = {
      {12, 1, {0, 12}},
      {12, 4, {0, 3, 6, 9, 12}},
      {10, 4, {0, 2, 5, 7, 10}},
      {10, 3, {0, 3, 6, 10}},
      {3, 3, {0, 1, 2, 3}},
      {7, 2, {0, 3, 7}},
      // past 64 bits if K * pairs were formed
      {int64_t{1} << 62, 2147483647, {0, (int64_t{1} << 62) / 2147483647}},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(::testing::Message() << test.pairs << " pairs in " << test.count);
    for (size_t k = 1; k < test.starts.size(); ++k) {
      const PairSlice slice = ShardPairs(Shard{static_cast<int32_t>(k), test.count}, test.pairs);
      EXPECT_EQ(slice.first, test.starts[k - 1]);
      EXPECT_EQ(slice.end, test.starts[k]);
    }
  }
  // The last shard must end exactly at the pair count, even where K * pairs would be near 2^93.
  const int64_t huge = int64_t{1} << 62;
  EXPECT_EQ(ShardPairs(Shard{2147483647, 2147483647}, huge).end, huge);
}

}  // namespace
}  // namespace avalanche::cli
