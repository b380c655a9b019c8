/*
 * Draws a one-line progress display that overwrites itself on a terminal. StderrProgress returns a
 * callback that shares ownership of a ProgressBar; each call reaches Update, which has
 * ProgressLine build the text from the counts and the time since construction, or erases the line
 * once the work is done.
 */
#include "cli/progress.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <memory>

namespace avalanche::cli {
namespace {

std::string Rate(double per_second) {
  constexpr std::array<const char*, 4> kPrefixes = {"", " k", " M", " G"};
  size_t prefix = 0;
  // Stops at the last prefix, so 2500000 gives "2.5 M enc/s" but 5e12 gives "5000.0 G enc/s".
  while (per_second >= 1000 && prefix + 1 < kPrefixes.size()) {
    per_second /= 1000;
    ++prefix;
  }
  // std::to_chars keeps the '.' whatever the process's LC_NUMERIC says.
  std::array<char, 32> text{};
  char* end =
      std::to_chars(text.data(), text.data() + text.size(), per_second, std::chars_format::fixed, 1)
          .ptr;
  return std::string(text.data(), end) + kPrefixes[prefix] + " enc/s";
}

std::string Duration(double seconds) {
  // Rounding up keeps a remaining fraction of a second at 0:01 instead of 0:00; 3725 seconds give
  // 1:02:05.
  const auto whole = static_cast<int64_t>(std::ceil(seconds));
  std::array<char, 32> text{};
  if (whole >= 3600) {
    std::snprintf(text.data(), text.size(), "%lld:%02lld:%02lld",
                  static_cast<long long>(whole / 3600), static_cast<long long>(whole / 60 % 60),
                  static_cast<long long>(whole % 60));
  } else {
    std::snprintf(text.data(), text.size(), "%lld:%02lld", static_cast<long long>(whole / 60),
                  static_cast<long long>(whole % 60));
  }
  return text.data();
}

}  // namespace

std::string ProgressLine(int64_t done, int64_t total, std::chrono::duration<double> elapsed,
                         int64_t encryptions_per_pair) {
  constexpr int kWidth = 20;
  // A zero total counts as finished, which avoids the division. The clamp keeps filled within
  // 0..20, as kWidth - filled is unsigned and would wrap.
  const double share =
      total > 0 ? std::clamp(static_cast<double>(done) / static_cast<double>(total), 0.0, 1.0)
                : 1.0;
  // Truncated like the percentage below: 199 of 200 shows 19 marks and 99%.
  const auto filled = static_cast<size_t>(share * kWidth);
  std::string line = "[";
  line.append(filled, '#').append(kWidth - filled, '.').append("]");
  std::array<char, 16> percent{};
  std::snprintf(percent.data(), percent.size(), " %3d%%", static_cast<int>(share * 100));
  line.append(percent.data());
  const double seconds = elapsed.count();
  if (done > 0 && seconds > 0) {
    const double rate =
        static_cast<double>(done) * static_cast<double>(encryptions_per_pair) / seconds;
    // Assumes the average pace so far holds: 30 of 120 pairs in 10 seconds leave 10 * 90 / 30 = 30
    // seconds.
    const double left = seconds * static_cast<double>(total - done) / static_cast<double>(done);
    line.append("  ").append(Rate(rate)).append("  ").append(Duration(left)).append(" left");
  }
  return line;
}

ProgressBar::ProgressBar(std::FILE* out, int64_t encryptions_per_pair)
    : out_(out),
      encryptions_per_pair_(encryptions_per_pair),
      start_(std::chrono::steady_clock::now()) {}

void ProgressBar::Update(int64_t done, int64_t total) {
  if (done >= total) {
    // "\r\033[K": back to the line's start, erase to its end.
    if (drawn_) std::fputs("\r\033[K", out_);
    drawn_ = false;
  } else {
    const std::string line =
        ProgressLine(done, total, std::chrono::steady_clock::now() - start_, encryptions_per_pair_);
    // Erasing after the text removes the tail of a longer earlier line.
    std::fprintf(out_, "\r%s\033[K", line.c_str());
    drawn_ = true;
  }
  std::fflush(out_);
}

std::function<void(int64_t, int64_t)> StderrProgress(int64_t encryptions_per_pair) {
  // Without a terminal the function is empty; calling it would throw std::bad_function_call, so
  // callers must test it first.
  if (isatty(fileno(stderr)) == 0) return {};
  // std::function needs a copyable target, and through the shared pointer its copies use the same
  // clock and drawn_ state.
  auto bar = std::make_shared<ProgressBar>(stderr, encryptions_per_pair);
  return [bar](int64_t done, int64_t total) { bar->Update(done, total); };
}

}  // namespace avalanche::cli
