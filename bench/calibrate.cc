// avalanche_calibrate: runs avalanche-cli --verdict --json on one primitive
// over seeds 1..S, in parallel child processes, and prints how uniform the
// p-values of every class and test came out (see docs/calibration.md).
// Exit status 0, 1 when a threshold asked for failed, 2 when a run failed or
// the options are wrong.

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <CLI/CLI.hpp>

#include "calibration.h"
#include "core/testing/process.h"

namespace avalanche::calibration {
namespace {

// Runs a command-line tool once per seed in child processes and turns the collected p-values into
// a report and an exit status. main fills Options from the command line and hands it to Calibrate,
// which lists the seeds and gets one RunOutcome per seed from RunSeeds. The worker threads there
// share an atomic counter that deals out the seeds and a flag that stops the dealing after a
// failure. Errors travel as exceptions up to main, which maps them to status 2, so that status 1
// stays reserved for thresholds not met.
struct Options {
  std::string cli;
  std::string primitive_lib;
  std::optional<int> block_bits;
  std::optional<int> key_bits;
  std::optional<int> blocks;
  std::optional<int> keys;
  int seeds = 100;
  // hardware_concurrency() may return 0 when the count is unknown, hence the lower bound of 1.
  int jobs = static_cast<int>(std::max(1U, std::thread::hardware_concurrency()));
  int threads = 1;
  bool bic = false;
  bool json = false;
  Thresholds thresholds;
  std::vector<std::string> extra;  // after "--", for every run
};

// Builds the command of one run, the program itself first. An optional that is unset adds nothing,
// which leaves the choice to the tool; key_bits = 64 adds the pair "--key-bits", "64".
std::vector<std::string> RunArguments(const Options& options, int64_t seed) {
  std::vector<std::string> args = {options.cli, "--primitive-lib", options.primitive_lib};
  const auto add = [&](const char* name, const std::optional<int>& value) {
    if (value) args.insert(args.end(), {name, std::to_string(*value)});
  };
  add("--block-bits", options.block_bits);
  add("--key-bits", options.key_bits);
  add("--blocks", options.blocks);
  add("--keys", options.keys);
  args.insert(args.end(), {"--seed", std::to_string(seed), "--threads",
                           std::to_string(options.threads), "--verdict", "--json"});
  if (options.bic) args.emplace_back("--bic");
  args.insert(args.end(), options.extra.begin(), options.extra.end());
  return args;
}

// Gives the whole text when it has no newline, since find then returns npos and substr stops at
// the end.
std::string FirstLine(const std::string& text) {
  return text.substr(0, text.find('\n'));
}

// Every seed's outcome, the runs spread over options.jobs threads. The first
// failure (of the lowest seed among those that failed) ends the calibration.
std::vector<RunOutcome> RunSeeds(const Options& options, const std::vector<int64_t>& seeds) {
  std::vector<std::optional<RunOutcome>> outcomes(seeds.size());
  std::vector<std::string> errors(seeds.size());
  // next++ gives no two threads the same index, and each thread writes just the elements of
  // outcomes and errors at its own indices. That is why neither vector needs a lock, as long as
  // both keep their size while the threads run.
  std::atomic<size_t> next{0};
  std::atomic<bool> failed{false};
  const auto work = [&] {
    // failed is looked at between runs, so runs already started still finish and can record errors
    // of their own.
    for (size_t i = next++; i < seeds.size() && !failed; i = next++) {
      const std::vector<std::string> args = RunArguments(options, seeds[i]);
      try {
        const testing::ProcessResult result =
            testing::RunProcess(args[0], std::vector<std::string>(args.begin() + 1, args.end()));
        // Raised here so that the catch below treats a failed process like unreadable output. A
        // negative exit_code is reported as death by a signal.
        if (result.exit_code != 0) {
          const std::string how = result.exit_code >= 0
                                      ? "exited with status " + std::to_string(result.exit_code)
                                      : "died of signal " + std::to_string(result.signal);
          throw std::runtime_error(options.cli + " " + how + ": " + FirstLine(result.err));
        }
        outcomes[i] = ParseRunOutput(result.out);
      } catch (const std::exception& error) {
        // An exception leaving the thread function would end the process through std::terminate,
        // so it is kept as text for the calling thread to raise. The "seed N: " prefix makes the
        // entry non-empty whatever the message, and the scan after the joins relies on that.
        errors[i] = "seed " + std::to_string(seeds[i]) + ": " + error.what();
        failed = true;
      }
    }
  };
  std::vector<std::thread> workers;
  // No more threads than seeds: 8 jobs and 3 seeds give 3 threads.
  const auto jobs =
      static_cast<size_t>(std::min<int64_t>(options.jobs, static_cast<int64_t>(seeds.size())));
  for (size_t j = 0; j < jobs; ++j) workers.emplace_back(work);
  for (std::thread& worker : workers) worker.join();
  for (const std::string& error : errors) {
    if (!error.empty()) throw std::runtime_error(error);
  }
  std::vector<RunOutcome> result;
  // With no error recorded, failed was never set, so every index was run and every optional holds
  // a value.
  for (auto& outcome : outcomes) result.push_back(std::move(*outcome));
  return result;
}

int Calibrate(const Options& options) {
  std::vector<int64_t> seeds;
  for (int64_t seed = 1; seed <= options.seeds; ++seed) seeds.push_back(seed);
  const std::vector<RunOutcome> outcomes = RunSeeds(options, seeds);
  // front() needs at least one run, which the range check of --seeds ensures. "seed" differs
  // between runs by design, so it is dropped before the comparison below.
  nlohmann::ordered_json settings = outcomes.front().settings;
  settings.erase("seed");
  settings["seeds"] = options.seeds;
  for (const RunOutcome& outcome : outcomes) {
    nlohmann::ordered_json other = outcome.settings;
    other.erase("seed");
    other["seeds"] = options.seeds;
    if (other != settings) throw std::runtime_error("the runs differ in their settings");
  }
  KsPValues ks;
  const std::vector<Summary> summaries = Summarize(outcomes, seeds, ks);
  const std::vector<std::string> failures =
      Failures(summaries, outcomes, seeds, options.thresholds);
  if (options.json) {
    std::cout << SummaryJson(settings, summaries, ks.Samples(), failures).dump(1) << "\n";
  } else {
    std::cout << SummaryTable(settings, summaries, ks);
  }
  // Flushing brings a failed write, such as one to a full disk, into the stream's state before the
  // exit status is chosen.
  std::cout.flush();
  if (!std::cout) throw std::runtime_error("cannot write the standard output");
  // The failures go to the standard error, so that the standard output stays one parseable
  // document with --json.
  for (const std::string& failure : failures) {
    std::cerr << "avalanche_calibrate: " << failure << "\n";
  }
  return failures.empty() ? 0 : 1;
}

}  // namespace
}  // namespace avalanche::calibration

int main(int argc, char** argv) {
  using avalanche::calibration::Options;
  Options options;
  CLI::App app(
      "Runs avalanche-cli --verdict --json on a primitive over seeds 1..S and tests "
      "whether the p-values of each class and test are uniform, as they are for an "
      "ideal cipher");
  app.add_option("--cli", options.cli, "The avalanche-cli to run")->required();
  app.add_option("--primitive-lib", options.primitive_lib, "The primitive's library")->required();
  app.add_option("--block-bits", options.block_bits, "Block length [default: the library's]");
  app.add_option("--key-bits", options.key_bits, "Key length [default: the library's]");
  app.add_option("--blocks", options.blocks, "Blocks of each run [default: avalanche-cli's]");
  app.add_option("--keys", options.keys, "Keys of each run [default: avalanche-cli's]");
  app.add_option("--seeds", options.seeds, "Runs with --seed 1 to S")
      ->check(CLI::Range(1, 1000000))
      ->capture_default_str();
  app.add_option("--jobs", options.jobs, "Runs at a time [default: one per processor]")
      ->check(CLI::Range(1, 1024));
  app.add_option("--threads", options.threads, "--threads of each run")
      ->check(CLI::Range(1, 1024))
      ->capture_default_str();
  app.add_flag("--bic", options.bic, "Runs with --bic: the bit independence tests as well");
  app.add_flag("--json", options.json, "Print JSON in place of the table");
  app.add_option("--fail-below-ks", options.thresholds.min_ks_p,
                 "Exit with status 1 when a test's KS p-value is below P")
      ->type_name("P")
      ->check(CLI::Range(0.0, 1.0));
  app.add_option("--fail-on-class-below", options.thresholds.min_class_p,
                 "Exit with status 1 when a run's class p-value is below P")
      ->type_name("P")
      ->check(CLI::Range(0.0, 1.0));
  app.add_option("extra", options.extra, "Further options of every run, after --");
  try {
    app.parse(argc, argv);
  } catch (const CLI::Success& success) {
    return app.exit(success);
  } catch (const CLI::ParseError& error) {
    // exit() prints the message; its return value is CLI11's own error code and is dropped in
    // favour of 2.
    app.exit(error);
    return 2;
  }
  try {
    return avalanche::calibration::Calibrate(options);
  } catch (const std::exception& error) {
    std::cerr << "avalanche_calibrate: " << error.what() << "\n";
    return 2;
  }
}
