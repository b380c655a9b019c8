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

}  // namespace
}  // namespace avalanche::cli
