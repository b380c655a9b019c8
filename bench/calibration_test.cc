// The figures of a calibration: the KS distance and its p-value, the reading
// of a run's verdict, the shares per class and test, the failed thresholds.
#include "calibration.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

namespace avalanche::calibration {
namespace {

// Checks the calibration figures from the bottom up against values worked out by hand. The first
// tests take the KS gaps and the simulated p-values alone, the next ones the reading of a sample
// verdict and the refusal of bad output. The rest share Fixture, four made-up runs, and pass it
// through Summarize into Failures, SummaryTable and SummaryJson. Each builds its own KsPValues
// with a fixed number of samples, and since the simulation is seeded by the sample size alone, the
// results repeat from run to run.
TEST(KsGapsTest, AreTheLargestGapsAboveAndBelowTheSteps) {
  struct Case {
    std::vector<double> values;
    double low, high;
  };
  // In the last case the sorted values 0, 0.5, 0.5, 1 meet the steps 1/4 to 4/4: the low gaps are
  // 0.25, 0, 0.25, 0 and the high ones 0, 0.25, 0, 0.25.
  const Case cases[] = {
      {{}, 0, 0},
      {{0.5}, 0.5, 0.5},
      {{0.25, 0.75}, 0.25, 0.25},
      {{0.9, 0.1}, 0.4, 0.4},       // unsorted
      {{0.1, 0.2, 0.3}, 0.7, 0.1},  // low p-values: the gap above the last step
      {{1, 1}, 0, 1},               // high ones: the gap below the first step
      {{0.7, 0.8, 0.9}, 0.1, 0.7},
      {{0, 0.5, 0.5, 1}, 0.25, 0.25},  // ties
  };
  for (const Case& c : cases) {
    // Adds the values of the case to any failure message, as the expectations show only the gaps.
    SCOPED_TRACE(::testing::PrintToString(c.values));
    const KsGaps gaps = KsGapsOf(c.values);
    EXPECT_NEAR(gaps.low, c.low, 1e-12);
    EXPECT_NEAR(gaps.high, c.high, 1e-12);
    EXPECT_NEAR(KsStatistic(c.values), std::max(c.low, c.high), 1e-12);
  }
}

TEST(KsPValuesTest, MatchTheKnownDistributionOfTheDistance) {
  KsPValues ks(20000);
  struct Case {
    size_t n;
    double distance;
    double p;          // the exact tail
    double tolerance;  // several standard errors of 20000 samples
  };
  // The tolerances follow the standard error sqrt(p (1 - p) / 20000): for p = 0.5 it is about
  // 0.0035, so 0.02 leaves more than five of them. At distance 0 every sample counts, 20001/20001,
  // so the result is exactly 1 and needs no tolerance.
  const Case cases[] = {
      {1, 0.75, 0.5, 0.02},  // D = max(x, 1 - x): P(D >= d) = 2 (1 - d)
      {1, 0.95, 0.1, 0.01},
      {100, 0.1340, 0.05, 0.008},  // the tabled 5 % point for n = 100
      {100, 0.1608, 0.01, 0.004},  // and the 1 % point
      {100, 0, 1, 0},
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(ks.PValue(c.n, c.distance), c.p, c.tolerance) << c.n << " " << c.distance;
  }
  // A distance of 1 would need all 100 values at one end of the range, so no simulated sample
  // counts and the added 1 is what remains.
  EXPECT_DOUBLE_EQ(ks.PValue(100, 1), ks.Floor());
  EXPECT_DOUBLE_EQ(ks.Floor(), 1.0 / 20001);
  // ks simulated n = 1 before n = 100 and this object did not, so equal results show that neither
  // the object nor the order of calls matters.
  KsPValues again(20000);
  EXPECT_EQ(again.PValue(100, 0.12), ks.PValue(100, 0.12));
  EXPECT_THROW(ks.PValue(0, 0.5), std::invalid_argument);
}

// One run with each case the reader tells apart: a test made, a test not made and without a
// p-value, a null p-value in a test and in a class, and entries without "tests", which are no
// classes.
const char* const kRunOutput = R"({
  "settings": {"primitive": "ideal permutation", "block_bits": 16, "key_bits": 16,
               "blocks": 5, "keys": 2, "seed": 4},
  "pairs": 10,
  "verdict": {
    "block": {"distinguishable": false, "p_value": 0.5, "log10_p": -0.3, "tests": {
      "sac_chi_square": {"made": true, "p_value": 0.1},
      "distance_chi_square": {"made": false},
      "worst_cell": {"made": true, "p_value": null, "p_below": 1e-300, "log10_p": -400}}},
    "key": {"distinguishable": true, "p_value": null, "p_below": 1e-300, "tests": {
      "sac_chi_square": {"made": true, "p_value": 1.0}}},
    "T3": {"figure": 1, "ideal": 1, "ideal_sd": 0, "z": 0},
    "T4": {"figure": 1, "ideal": 1, "ideal_sd": 0, "z": 0}
  }
})";

TEST(ParseRunOutputTest, ReadsEachClassWithTheTestsItMade) {
  const RunOutcome outcome = ParseRunOutput(kRunOutput);
  EXPECT_EQ(outcome.settings["seed"], 4);
  // "pairs" is outside "settings" in the text, so this checks that it was copied in.
  EXPECT_EQ(outcome.settings["pairs"], 10);
  ASSERT_EQ(outcome.classes.size(), 2U);
  EXPECT_EQ(outcome.classes[0].first, "block");
  EXPECT_EQ(outcome.classes[0].second.class_p, 0.5);
  // distance_chi_square was not made and is missing; worst_cell has a null p-value and reads as 0.
  const std::vector<std::pair<std::string, double>> block_tests = {{"sac_chi_square", 0.1},
                                                                   {"worst_cell", 0}};
  EXPECT_EQ(outcome.classes[0].second.tests, block_tests);
  EXPECT_EQ(outcome.classes[1].first, "key");
  EXPECT_EQ(outcome.classes[1].second.class_p, 0);  // below the range
}

TEST(ParseRunOutputTest, RefusesWhatIsNoVerdictOfOneRoundCount) {
  struct Case {
    std::string text;
    std::string says;
  };
  // The cases follow the order of the checks in ParseRunOutput, each passing the checks before its
  // own. In the fifth, T3 has no "tests" and is skipped, which leaves no class.
  const Case cases[] = {
      {"Block bits - consistent", "no JSON"},
      {"", "no JSON"},
      {"[" + std::string(kRunOutput) + "]", "round range"},
      {R"({"settings": {}, "pairs": 1})", "no verdict"},
      {R"({"settings": {}, "verdict": {"T3": {}}})", "no classes"},
      {R"({"settings": {}, "verdict": {"block": {"tests": {}}}})", "without \"p_value\""},
  };
  for (const Case& c : cases) {
    // Only std::runtime_error is caught, so a JSON library exception that got through untranslated
    // would fail the test too.
    try {
      ParseRunOutput(c.text);
      ADD_FAILURE() << "accepted: " << c.text;
    } catch (const std::runtime_error& error) {
      EXPECT_NE(std::string(error.what()).find(c.says), std::string::npos) << error.what();
    }
  }
}

// Four runs of seeds 1..4: a block class with one test made in three of them
// and one made in all, a key class with one test.
struct Fixture {
  std::vector<RunOutcome> outcomes;
  std::vector<int64_t> seeds = {1, 2, 3, 4};

  Fixture() {
    // Indexed by run, so the element at index 2 belongs to seed 3. The values are picked to fall
    // on both sides of the limits 0.01, 0.001 and 1e-6, with some exactly 1.
    const double block_p[] = {1, 0.5, 1e-7, 1};
    const double sac_p[] = {0.005, 0.0005, 0.5, 1};
    const double t4_p[] = {0.2, 0.4, 0.6, 0.8};
    for (size_t run = 0; run < 4; ++run) {
      RunOutcome outcome;
      ClassOutcome block;
      block.class_p = block_p[run];
      block.tests.emplace_back("sac_chi_square", sac_p[run]);
      // The second run does not make t4, so its 0.4 is never used and the list is 0.2, 0.6, 0.8.
      if (run != 1) block.tests.emplace_back("t4", t4_p[run]);
      ClassOutcome key;
      key.class_p = 0.9;
      key.tests.emplace_back("worst_cell", 0.3);
      outcome.classes = {{"block", block}, {"key", key}};
      outcomes.push_back(outcome);
    }
  }
};

TEST(SummarizeTest, GivesTheSharesOfEachTestAndClass) {
  const Fixture fixture;
  KsPValues ks(2000);
  const std::vector<Summary> summaries = Summarize(fixture.outcomes, fixture.seeds, ks);
  ASSERT_EQ(summaries.size(), 5U);
  // Tests come in the order met within their class, then the class p, then the next class.
  const std::vector<std::string> order = {"block sac_chi_square", "block t4", "block class",
                                          "key worst_cell", "key class"};
  for (size_t i = 0; i < order.size(); ++i) {
    EXPECT_EQ(summaries[i].class_key + " " + summaries[i].test, order[i]);
  }
  const Summary& sac = summaries[0];
  EXPECT_EQ(sac.seeds, 4U);
  // Sorted, the values are 0.0005, 0.005, 0.5, 1. The largest low gap is 2/4 - 0.005 = 0.495 and
  // the largest high gap 1 - 3/4 = 0.25, so the excess is on the low side.
  EXPECT_TRUE(sac.low_excess);
  EXPECT_DOUBLE_EQ(sac.at_most_1e_2, 0.5);
  EXPECT_DOUBLE_EQ(sac.at_most_1e_3, 0.25);
  EXPECT_DOUBLE_EQ(sac.equal_to_1, 0.25);
  EXPECT_EQ(sac.below_1e_6, 0U);
  EXPECT_DOUBLE_EQ(*sac.ks_statistic, KsStatistic({0.005, 0.0005, 0.5, 1}));
  EXPECT_DOUBLE_EQ(*sac.ks_p, ks.PValue(4, *sac.ks_statistic));

  const Summary& t4 = summaries[1];
  EXPECT_EQ(t4.seeds, 3U);  // not made in the second run
  EXPECT_DOUBLE_EQ(*t4.ks_statistic, KsStatistic({0.2, 0.6, 0.8}));
  // Here the low gap is 3/3 - 0.8 = 0.2 and the high gap 0.6 - 1/3, about 0.267.
  EXPECT_FALSE(t4.low_excess);

  const Summary& block = summaries[2];
  EXPECT_EQ(block.seeds, 4U);
  EXPECT_FALSE(block.ks_statistic);
  EXPECT_EQ(block.below_1e_6, 1U);
  // The seed is listed and not the index of the run, which is 2.
  EXPECT_EQ(block.seeds_below_1e_6, std::vector<int64_t>{3});
  EXPECT_DOUBLE_EQ(block.equal_to_1, 0.5);
}

TEST(SummarizeTest, FailuresNameEachThresholdNotMet) {
  const Fixture fixture;
  KsPValues ks(2000);
  const std::vector<Summary> summaries = Summarize(fixture.outcomes, fixture.seeds, ks);
  struct Case {
    Thresholds thresholds;
    std::vector<std::string> failures;
  };
  // Under 0.6 the block class fails with 0.5 and 1e-7, while the key class passes with 0.9. Under
  // 0.95 the key class fails in every run with the same p, so the first seed is the one named.
  const Case cases[] = {
      {{}, {}},
      {{std::nullopt, 1e-6},
       {"block: class p below 1e-06 in 1 of 4 runs, the lowest 1e-07 at seed 3"}},
      {{std::nullopt, 0.6},
       {"block: class p below 0.6 in 2 of 4 runs, the lowest 1e-07 at seed 3"}},
      {{std::nullopt, 1e-8}, {}},
      {{1.0, std::nullopt},
       {"block sac_chi_square: KS p ", "block t4: KS p ", "key worst_cell: KS p "}},
      {{1.0, 0.95},
       {"block sac_chi_square: KS p ", "block t4: KS p ", "key worst_cell: KS p ",
        "block: class p below 0.95 in 2 of 4 runs",
        "key: class p below 0.95 in 4 of 4 runs, the lowest 0.9 at seed 1"}},
  };
  for (const Case& c : cases) {
    const std::vector<std::string> failures =
        Failures(summaries, fixture.outcomes, fixture.seeds, c.thresholds);
    // An ASSERT, because the loop below indexes both lists with one counter.
    ASSERT_EQ(failures.size(), c.failures.size());
    for (size_t i = 0; i < failures.size(); ++i) {
      // rfind with position 0 matches at the start only, so each expected text is a prefix. The
      // digits of a simulated KS p need not be written out that way.
      EXPECT_EQ(failures[i].rfind(c.failures[i], 0), 0U) << failures[i];
    }
  }
}

TEST(SummarizeTest, TableAndJsonCarryEveryRow) {
  const Fixture fixture;
  KsPValues ks(2000);
  const std::vector<Summary> summaries = Summarize(fixture.outcomes, fixture.seeds, ks);
  // The fixture's outcomes have no settings, as Summarize does not read them, so they are given
  // here. "bic" is left out on purpose of the heading check: its default prints "without --bic".
  const nlohmann::ordered_json settings = {{"primitive", "p"}, {"block_bits", 16}, {"key_bits", 16},
                                           {"blocks", 2},      {"keys", 2},        {"pairs", 4},
                                           {"seeds", 4}};
  const std::string table = SummaryTable(settings, summaries, ks);
  EXPECT_EQ(table.rfind("p, 16/16 bits, 2 blocks x 2 keys (4 pairs), without --bic, 4 seeds; "
                        "KS p from 2000 simulated samples\n",
                        0),
            0U)
      << table;
  // The leading newline ties each text to the start of a line. "key" is padded to the five letters
  // of "block" and "class", then two spaces separate the columns.
  for (const char* row :
       {"\nblock  sac_chi_square", "\nblock  t4", "\nblock  class p", "\nkey    worst_cell",
        "\nkey    class p", "\nblock: class p below 1e-6 in 1 run: seed 3\n"}) {
    EXPECT_NE(table.find(row), std::string::npos) << row << "\n" << table;
  }
  const nlohmann::ordered_json json = SummaryJson(settings, summaries, 2000, {"a failure"});
  EXPECT_EQ(json["classes"]["block"]["tests"]["t4"]["seeds"], 3);
  EXPECT_EQ(json["classes"]["block"]["class_p"]["seeds_p_below_1e-6"], nlohmann::json({3}));
  // The KS figures must be absent for the class p, not null.
  EXPECT_FALSE(json["classes"]["block"]["class_p"].contains("ks_p_value"));
  EXPECT_DOUBLE_EQ(json["classes"]["block"]["tests"]["sac_chi_square"]["ks_p_value"],
                   *summaries[0].ks_p);
  EXPECT_EQ(json["failures"], nlohmann::json({"a failure"}));
}

}  // namespace
}  // namespace avalanche::calibration
