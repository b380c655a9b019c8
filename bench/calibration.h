// The calibration of the verdicts: many runs of avalanche-cli --verdict
// --json on a primitive that is an ideal cipher, over seeds 1..S, and how far
// the p-values of each class and test are from uniform.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace avalanche::calibration {

// The p-values of one run's verdict for one class ("block" or "key").
struct ClassOutcome {
  double class_p = 1;
  // The tests made, in the order of the verdict's JSON, by their keys
  // (sac_chi_square, worst_cell, ...). A p-value below the range of doubles
  // (null in the JSON) is 0.
  std::vector<std::pair<std::string, double>> tests;
};

// What one run gave.
struct RunOutcome {
  nlohmann::ordered_json settings;  // the run's "settings", with "pairs" added
  std::vector<std::pair<std::string, ClassOutcome>> classes;  // in the JSON's order
};

// Reads the --json output of one run with --verdict. std::runtime_error when
// it is no JSON object, is an array (a round range) or has no verdict.
RunOutcome ParseRunOutput(const std::string& text);

// The gaps between the empirical distribution of values (within [0, 1]) and
// the uniform one, over the sorted values x_(1) <= ... <= x_(n); both 0 for
// no values.
struct KsGaps {
  // The largest i/n - x_(i): too many low p-values, that is false alarms.
  double low = 0;
  // The largest x_(i) - (i - 1)/n: too many high ones, a test that is
  // conservative (as a discrete one is).
  double high = 0;
  // The Kolmogorov-Smirnov distance.
  double Distance() const { return low > high ? low : high; }
};
KsGaps KsGapsOf(std::vector<double> values);
inline double KsStatistic(std::vector<double> values) {
  return KsGapsOf(std::move(values)).Distance();
}

// P(D_n >= d) for n uniform values, estimated from `samples` simulated samples
// of n uniform values (from a fixed mt19937_64 sequence, the same every run)
// as (1 + samples at least as far) / (1 + samples), so at least
// 1 / (1 + samples). n >= 1.
class KsPValues {
 public:
  explicit KsPValues(int64_t samples = kDefaultSamples) : samples_(samples) {}
  double PValue(size_t n, double d);
  // The smallest p-value it gives.
  double Floor() const { return 1.0 / static_cast<double>(samples_ + 1); }
  int64_t Samples() const { return samples_; }

  static constexpr int64_t kDefaultSamples = 100000;

 private:
  int64_t samples_;
  std::map<size_t, std::vector<double>> sorted_distances_;  // by n
};

// The figures of one class and test over the seeds, or of the class p when
// test is "class".
struct Summary {
  std::string class_key;
  std::string test;
  size_t seeds = 0;                    // runs that made the test
  std::optional<double> ks_statistic;  // not for the class p
  std::optional<double> ks_p;
  bool low_excess = false;  // the KS distance is the gap of too many low p-values
  double at_most_1e_2 = 0;  // share of p <= 0.01
  double at_most_1e_3 = 0;  // share of p <= 0.001
  size_t below_1e_6 = 0;    // runs with p < 1e-6
  double equal_to_1 = 0;    // share of p == 1
  std::vector<int64_t> seeds_below_1e_6;
};

// A summary per (class, test) in the order first met, each class's tests
// followed by the class p. outcomes[i] is the run of seeds[i].
std::vector<Summary> Summarize(const std::vector<RunOutcome>& outcomes,
                               const std::vector<int64_t>& seeds, KsPValues& ks);

// The thresholds a calibration must meet; unset ones are not checked.
struct Thresholds {
  std::optional<double> min_ks_p;     // every test's KS p at least this
  std::optional<double> min_class_p;  // every run's class p at least this
};

// One line per failed threshold: per test, e.g. "block worst_cell: KS p
// 2.1e-05 is below 0.001 (too many high p-values)", then per class, e.g.
// "key: class p below 1e-06 in 2 of 200 runs, the lowest 3.4e-08 at seed 17".
std::vector<std::string> Failures(const std::vector<Summary>& summaries,
                                  const std::vector<RunOutcome>& outcomes,
                                  const std::vector<int64_t>& seeds, const Thresholds& thresholds);

// The plain table: a line of settings, the header, one row per summary.
std::string SummaryTable(const nlohmann::ordered_json& settings,
                         const std::vector<Summary>& summaries, const KsPValues& ks);

// The same as JSON: "settings", "ks_samples", "classes" (per class key its
// "tests" and "class_p") and "failures".
nlohmann::ordered_json SummaryJson(const nlohmann::ordered_json& settings,
                                   const std::vector<Summary>& summaries, int64_t ks_samples,
                                   const std::vector<std::string>& failures);

}  // namespace avalanche::calibration
