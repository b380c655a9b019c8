/*
 * Turns the JSON of single runs into figures per class and test, and those into failure lines, a
 * table or JSON. ParseRunOutput reduces one run to its p-values; Summarize regroups the p-values
 * of many runs, measures each test's distance from uniform with KsGapsOf and rates it with
 * KsPValues. Failures, SummaryTable and SummaryJson work from the summaries, and Failures goes
 * back to the outcomes for the class p. Runs and seeds are matched by index, so both vectors must
 * keep the same order. The state that outlives a call is the cache of simulated distances in
 * KsPValues.
 */
#include "calibration.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <stdexcept>

namespace avalanche::calibration {

namespace {

// A p-value field: null means below the range of doubles.
double PValueOf(const nlohmann::ordered_json& holder) {
  const auto found = holder.find("p_value");
  if (found == holder.end()) throw std::runtime_error("a verdict without \"p_value\"");
  // Null has to be tested before is_number(), which is false for it. A missing field is an error,
  // while null is the valid value 0.
  if (found->is_null()) return 0;
  if (!found->is_number()) throw std::runtime_error("a \"p_value\" that is not a number");
  return found->get<double>();
}

// Three significant digits, with an exponent for small values: 0.95 gives "0.95" and 1e-7 gives
// "1e-07".
std::string Number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3g", value);
  return text;
}

// Fixed at three decimals so that the shares line up in the table: 0.25 gives "0.250".
std::string Share(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", value);
  return text;
}

}  // namespace

// The checks run from the general to the particular, so that each kind of wrong output gets its
// own message. An array is tested before the missing verdict, as it would otherwise be reported as
// having none.
RunOutcome ParseRunOutput(const std::string& text) {
  nlohmann::ordered_json json;
  try {
    json = nlohmann::ordered_json::parse(text);
  } catch (const nlohmann::json::exception& error) {
    // Rethrown as std::runtime_error, the one type this function promises for bad text; the
    // library's exceptions do not derive from it.
    throw std::runtime_error(std::string("the output is no JSON: ") + error.what());
  }
  if (json.is_array()) {
    throw std::runtime_error("the output holds a round range; calibrate one round count");
  }
  if (!json.is_object() || !json.contains("verdict") || !json.contains("settings")) {
    throw std::runtime_error("the output has no verdict (was --verdict given?)");
  }
  RunOutcome outcome;
  outcome.settings = json["settings"];
  // "pairs" stands beside "settings" in the output. Copying it in makes it part of any comparison
  // of settings; it is 0 when absent.
  outcome.settings["pairs"] = json.value("pairs", int64_t{0});
  for (const auto& [class_key, judged] : json["verdict"].items()) {
    if (!judged.is_object() || !judged.contains("tests")) continue;  // "T3", "T4"
    ClassOutcome class_outcome;
    class_outcome.class_p = PValueOf(judged);
    for (const auto& [test_key, test] : judged["tests"].items()) {
      // A test not made is left out before its p-value is looked up, since it need not have one. A
      // missing "made" counts as false.
      if (test.value("made", false)) class_outcome.tests.emplace_back(test_key, PValueOf(test));
    }
    outcome.classes.emplace_back(class_key, std::move(class_outcome));
  }
  if (outcome.classes.empty()) throw std::runtime_error("the verdict has no classes");
  return outcome;
}

// Takes its argument by value because it sorts it. With i counting from 0, the empirical
// distribution steps from i/n to (i+1)/n at values[i], so both sides of each step are compared.
// For 0.1, 0.2, 0.3 the low gap is 3/3 - 0.3 = 0.7 and the high gap 0.1 - 0 = 0.1. With no values
// the loop is skipped, so nothing is divided by 0.
KsGaps KsGapsOf(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const auto n = static_cast<double>(values.size());
  KsGaps gaps;
  for (size_t i = 0; i < values.size(); ++i) {
    gaps.low = std::max(gaps.low, static_cast<double>(i + 1) / n - values[i]);
    gaps.high = std::max(gaps.high, values[i] - static_cast<double>(i) / n);
  }
  return gaps;
}

// The first call for an n simulates and sorts samples_ distances; later calls for that n need just
// a binary search. It changes the map without a lock, so threads must not share one object.
double KsPValues::PValue(size_t n, double d) {
  if (n == 0) throw std::invalid_argument("a KS p-value of no values");
  auto found = sorted_distances_.find(n);
  if (found == sorted_distances_.end()) {
    // The generator starts afresh from n, so the result for one n does not depend on which other
    // sizes were asked for before.
    std::mt19937_64 generator(20240601U + n);
    std::vector<double> distances(static_cast<size_t>(samples_));
    std::vector<double> sample(n);
    for (double& distance : distances) {
      // 53 random bits, as uniform on [0, 1) as a double holds.
      for (double& value : sample) value = static_cast<double>(generator() >> 11) * 0x1p-53;
      // KsStatistic sorts its own copy; sample is only a buffer, refilled for every distance.
      distance = KsStatistic(sample);
    }
    std::sort(distances.begin(), distances.end());
    found = sorted_distances_.emplace(n, std::move(distances)).first;
  }
  const std::vector<double>& distances = found->second;
  // A simulated distance equal to d counts as at least as far; the tiny
  // margin keeps d itself, computed the same way, from falling short of it.
  const auto at_least =
      distances.end() - std::lower_bound(distances.begin(), distances.end(), d * (1 - 1e-12));
  // The added 1 counts the observed sample itself and keeps the result above 0. With 4 simulated
  // distances 0.1, 0.2, 0.3, 0.4 and d = 0.3, two are at least as far, which gives 3/5 = 0.6; a d
  // beyond them all gives 1/5, the value of Floor().
  return static_cast<double>(at_least + 1) / static_cast<double>(samples_ + 1);
}

std::vector<Summary> Summarize(const std::vector<RunOutcome>& outcomes,
                               const std::vector<int64_t>& seeds, KsPValues& ks) {
  if (outcomes.size() != seeds.size()) throw std::invalid_argument("one seed per run");
  // Classes in the order first met, each with its tests in that order and
  // then "class", its class p.
  std::vector<std::string> class_order;
  std::map<std::string, std::vector<std::string>> test_order;
  std::map<std::pair<std::string, std::string>, std::vector<std::pair<double, int64_t>>> values;
  for (size_t run = 0; run < outcomes.size(); ++run) {
    for (const auto& [class_key, judged] : outcomes[run].classes) {
      // This test must come before the operator[] below, which inserts the key.
      if (!test_order.contains(class_key)) class_order.push_back(class_key);
      auto& tests = test_order[class_key];
      const auto add = [&](const std::string& test, double p) {
        auto& list = values[{class_key, test}];
        // An empty list marks the first value of a test, whichever run brings it, so a test that
        // the first run did not make still gets its place. "class" is kept out because it is
        // appended last, after the tests.
        if (list.empty() && test != "class") tests.push_back(test);
        list.emplace_back(p, seeds[run]);
      };
      for (const auto& [test, p] : judged.tests) add(test, p);
      add("class", judged.class_p);
    }
  }
  std::vector<std::pair<std::string, std::string>> order;
  for (const std::string& class_key : class_order) {
    for (const std::string& test : test_order[class_key]) order.emplace_back(class_key, test);
    order.emplace_back(class_key, "class");
  }

  std::vector<Summary> summaries;
  for (const auto& key : order) {
    const auto& list = values[key];
    Summary summary;
    summary.class_key = key.first;
    summary.test = key.second;
    // Runs without the test are not in the list, so the shares below are of the runs that made it.
    // A key enters the order only with a value, so n is at least 1 and neither the divisions nor
    // PValue meet an empty list.
    summary.seeds = list.size();
    std::vector<double> ps;
    size_t at_most_1e_2 = 0;
    size_t at_most_1e_3 = 0;
    size_t equal_to_1 = 0;
    for (const auto& [p, seed] : list) {
      ps.push_back(p);
      // The bounds are nested: a p of 1e-7 counts in all three. The first two include their limit,
      // the last does not.
      if (p <= 1e-2) ++at_most_1e_2;
      if (p <= 1e-3) ++at_most_1e_3;
      if (p == 1) ++equal_to_1;
      if (p < 1e-6) {
        ++summary.below_1e_6;
        summary.seeds_below_1e_6.push_back(seed);
      }
    }
    const auto n = static_cast<double>(list.size());
    summary.at_most_1e_2 = static_cast<double>(at_most_1e_2) / n;
    summary.at_most_1e_3 = static_cast<double>(at_most_1e_3) / n;
    summary.equal_to_1 = static_cast<double>(equal_to_1) / n;
    if (summary.test != "class") {
      const KsGaps gaps = KsGapsOf(ps);
      summary.ks_statistic = gaps.Distance();
      summary.ks_p = ks.PValue(ps.size(), gaps.Distance());
      // Equal gaps count as an excess of high p-values.
      summary.low_excess = gaps.low > gaps.high;
    }
    summaries.push_back(std::move(summary));
  }
  return summaries;
}

std::vector<std::string> Failures(const std::vector<Summary>& summaries,
                                  const std::vector<RunOutcome>& outcomes,
                                  const std::vector<int64_t>& seeds, const Thresholds& thresholds) {
  std::vector<std::string> failures;
  if (thresholds.min_ks_p) {
    for (const Summary& summary : summaries) {
      // The class p has no ks_p and is passed over. A p-value equal to the threshold meets it.
      if (summary.ks_p && *summary.ks_p < *thresholds.min_ks_p) {
        failures.push_back(
            summary.class_key + " " + summary.test + ": KS p " + Number(*summary.ks_p) +
            " is below " + Number(*thresholds.min_ks_p) +
            (summary.low_excess ? " (too many low p-values)" : " (too many high p-values)"));
      }
    }
  }
  if (thresholds.min_class_p) {
    struct Below {
      size_t runs = 0;
      double lowest_p = 1;
      int64_t lowest_seed = 0;  // the first seed among equals
    };
    std::vector<std::pair<std::string, Below>> classes;  // in the order first met
    for (size_t run = 0; run < outcomes.size(); ++run) {
      for (const auto& [class_key, judged] : outcomes[run].classes) {
        auto found = std::find_if(classes.begin(), classes.end(),
                                  [&](const auto& entry) { return entry.first == class_key; });
        // The class is entered before its p is compared, so the order is that of the classes met
        // and not of their failures. insert returns a valid iterator even when the vector
        // reallocates.
        if (found == classes.end()) found = classes.insert(found, {class_key, Below{}});
        if (judged.class_p >= *thresholds.min_class_p) continue;
        Below& below = found->second;
        // The increment is on the left of ||, so it happens for every run below the threshold.
        // Later runs replace the lowest only when strictly lower, which keeps the first seed among
        // equals.
        if (below.runs++ == 0 || judged.class_p < below.lowest_p) {
          below.lowest_p = judged.class_p;
          below.lowest_seed = seeds[run];
        }
      }
    }
    for (const auto& [class_key, below] : classes) {
      if (below.runs == 0) continue;
      failures.push_back(class_key + ": class p below " + Number(*thresholds.min_class_p) + " in " +
                         std::to_string(below.runs) + " of " + std::to_string(outcomes.size()) +
                         " runs, the lowest " + Number(below.lowest_p) + " at seed " +
                         std::to_string(below.lowest_seed));
    }
  }
  return failures;
}

// Absent settings print as "?", 0 or "without" in place of failing. "seeds" is not in a run's own
// settings; the caller has to add it.
std::string SummaryTable(const nlohmann::ordered_json& settings,
                         const std::vector<Summary>& summaries, const KsPValues& ks) {
  std::string text = settings.value("primitive", std::string("?")) + ", " +
                     std::to_string(settings.value("block_bits", 0)) + "/" +
                     std::to_string(settings.value("key_bits", 0)) + " bits, " +
                     std::to_string(settings.value("blocks", 0)) + " blocks x " +
                     std::to_string(settings.value("keys", 0)) + " keys (" +
                     std::to_string(settings.value("pairs", int64_t{0})) + " pairs), " +
                     (settings.value("bic", false) ? "with" : "without") + " --bic, " +
                     std::to_string(settings.value("seeds", 0)) + " seeds; KS p from " +
                     std::to_string(ks.Samples()) + " simulated samples\n";
  std::vector<std::vector<std::string>> rows = {
      {"class", "test", "seeds", "KS D", "excess", "KS p", "p<=0.01", "p<=0.001", "p<1e-6", "p=1"}};
  for (const Summary& summary : summaries) {
    std::string ks_p = "-";
    if (summary.ks_p) {
      ks_p = Number(*summary.ks_p);
      // An estimate at the floor says only that no simulated distance was as far, so it is shown
      // as a bound: with 100000 samples, "<1e-05".
      if (*summary.ks_p <= ks.Floor()) ks_p.insert(0, 1, '<');
    }
    rows.push_back({summary.class_key, summary.test == "class" ? "class p" : summary.test,
                    std::to_string(summary.seeds),
                    summary.ks_statistic ? Number(*summary.ks_statistic) : "-",
                    summary.ks_statistic ? (summary.low_excess ? "low p" : "high p") : "-", ks_p,
                    Share(summary.at_most_1e_2), Share(summary.at_most_1e_3),
                    std::to_string(summary.below_1e_6), Share(summary.equal_to_1)});
  }
  // The header is row 0, so it sets the number of columns and counts for the widths. Every row
  // must have as many cells, since widths is indexed by column.
  std::vector<size_t> widths(rows[0].size());
  for (const auto& row : rows) {
    for (size_t i = 0; i < row.size(); ++i) widths[i] = std::max(widths[i], row[i].size());
  }
  for (const auto& row : rows) {
    for (size_t i = 0; i < row.size(); ++i) {
      if (i > 0) text += "  ";
      // Names to the left, figures to the right.
      const std::string pad(widths[i] - row[i].size(), ' ');
      text += i < 2 ? row[i] + (i + 1 < row.size() ? pad : "") : pad + row[i];
    }
    text += "\n";
  }
  for (const Summary& summary : summaries) {
    if (summary.test != "class" || summary.seeds_below_1e_6.empty()) continue;
    // The first few seeds, to rerun them.
    constexpr size_t kShown = 20;
    const std::vector<int64_t>& below = summary.seeds_below_1e_6;
    text += summary.class_key + ": class p below 1e-6 in " + std::to_string(below.size()) +
            (below.size() == 1 ? " run: seed" : " runs: seeds");
    for (size_t i = 0; i < below.size() && i < kShown; ++i) {
      text += (i == 0 ? " " : ", ") + std::to_string(below[i]);
    }
    // With 25 seeds, 20 are listed and " and 5 more" follows.
    if (below.size() > kShown) text += " and " + std::to_string(below.size() - kShown) + " more";
    text += "\n";
  }
  return text;
}

nlohmann::ordered_json SummaryJson(const nlohmann::ordered_json& settings,
                                   const std::vector<Summary>& summaries, int64_t ks_samples,
                                   const std::vector<std::string>& failures) {
  nlohmann::ordered_json json = {{"settings", settings}, {"ks_samples", ks_samples}};
  // Starts as an object, so that without summaries it is written as {} and not as null.
  nlohmann::ordered_json classes = nlohmann::ordered_json::object();
  for (const Summary& summary : summaries) {
    nlohmann::ordered_json row = {{"seeds", summary.seeds}};
    // The class p has no KS keys at all, rather than null ones. Summarize sets ks_p together with
    // ks_statistic, so one check covers both.
    if (summary.ks_statistic) {
      row["ks_statistic"] = *summary.ks_statistic;
      row["ks_excess"] = summary.low_excess ? "low" : "high";
      row["ks_p_value"] = *summary.ks_p;
    }
    row["share_p_at_most_0.01"] = summary.at_most_1e_2;
    row["share_p_at_most_0.001"] = summary.at_most_1e_3;
    // The full list, where the table cuts it short.
    row["seeds_p_below_1e-6"] = summary.seeds_below_1e_6;
    row["share_p_equal_to_1"] = summary.equal_to_1;
    // ordered_json keeps its members in a vector, so this reference holds only until the next
    // class is inserted; it must not be kept across iterations.
    nlohmann::ordered_json& class_json = classes[summary.class_key];
    if (summary.test == "class") {
      class_json["class_p"] = std::move(row);
    } else {
      class_json["tests"][summary.test] = std::move(row);
    }
  }
  json["classes"] = std::move(classes);
  json["failures"] = failures;
  return json;
}

}  // namespace avalanche::calibration
