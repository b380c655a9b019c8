// The progress bar avalanche-cli draws on a terminal while it counts.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

namespace avalanche::cli {

// One line of the bar: the share done as a bar and a percentage, the
// encryptions per second and the time left, e.g.
// "[#########...........]  45%  12.3 M enc/s  0:03 left".
std::string ProgressLine(int64_t done, int64_t total, std::chrono::duration<double> elapsed,
                         int64_t encryptions_per_pair);

// Draws ProgressLine over and over on one line of out, and wipes it when
// done reaches total (if it was ever drawn), so that what follows starts on
// a clean line.
class ProgressBar {
 public:
  ProgressBar(std::FILE* out, int64_t encryptions_per_pair);
  void Update(int64_t done, int64_t total);

 private:
  std::FILE* out_;
  int64_t encryptions_per_pair_;
  std::chrono::steady_clock::time_point start_;
  bool drawn_ = false;
};

// A progress callback for the counting that draws a ProgressBar on stderr,
// or an empty one when stderr is not a terminal.
std::function<void(int64_t done, int64_t total)> StderrProgress(int64_t encryptions_per_pair);

}  // namespace avalanche::cli
