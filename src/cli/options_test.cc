#include "cli/options.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace avalanche::cli {
namespace {

TEST(ParseRoundRangeTest, ReadsOneCountOrARange) {
  struct Case {
    const char* text;
    int first;
    int last;
    bool sweep;
  };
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
  for (const char* text : {"", "0", "129", "-1", "1-", "-5", "5-3", "1-129", "0-4", "a", "1.5",
                           "1-2-3", " 3", "3 ", "+3", "1 - 3", "99999999999"}) {
    SCOPED_TRACE(text);
    EXPECT_THROW(ParseRoundRange(text), std::invalid_argument);
  }
}

// A text of another shape is quoted whole, not the part before or after its
// dash; a count out of range or a backward range says so.
TEST(ParseRoundRangeTest, MessagesQuoteTheTextAsGiven) {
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
