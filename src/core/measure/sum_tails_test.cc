#include "core/measure/sum_tails.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <vector>

namespace avalanche {
namespace {

using Real = long double;
using Pmf = std::vector<Real>;

Pmf Convolve(const Pmf& x, const Pmf& y) {
  Pmf z(x.size() + y.size() - 1, 0);
  for (size_t i = 0; i < x.size(); ++i) {
    for (size_t j = 0; j < y.size(); ++j) z[i + j] += x[i] * y[j];
  }
  return z;
}

Pmf Power(Pmf x, int64_t n) {
  Pmf r{1};
  for (; n > 0; n >>= 1) {
    if (n & 1) r = Convolve(r, x);
    if (n > 1) x = Convolve(x, x);
  }
  return r;
}

Pmf TrialPmf(const DeviationSummand& d) {
  if (d.kind == DeviationSummand::Kind::kBinomial) return {1 - static_cast<Real>(d.q), d.q};
  const int w = d.compared_bits;
  Pmf p(static_cast<size_t>(w) + 1);
  Real choose = 1;
  for (int k = 0; k <= w; ++k) {
    p[static_cast<size_t>(k)] = (choose * std::ldexp(Real{1}, d.word_bits - w) - (k == 0)) /
                                (std::ldexp(Real{1}, d.word_bits) - 1);
    choose = choose * (w - k) / (k + 1);
  }
  return p;
}

// The law of the sum of `copies` summands, by value of the sum.
struct ExactSum {
  int64_t first = 0;  // the sum of values[0]
  Pmf values;
};

ExactSum Exact(const DeviationSummand& d, int64_t copies) {
  const Pmf s = Power(TrialPmf(d), d.trials);
  int64_t largest = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    largest = std::max<int64_t>(largest, std::llabs(2 * static_cast<int64_t>(i) - d.centre));
  }
  Pmf x(static_cast<size_t>(largest) + 1, 0);
  for (size_t i = 0; i < s.size(); ++i) {
    x[static_cast<size_t>(std::llabs(2 * static_cast<int64_t>(i) - d.centre))] += s[i];
  }
  ExactSum sum;
  sum.values = Power(x, copies);
  return sum;
}

TEST(SumTailsTest, Smoke) {
  struct Case {
    const char* name;
    DeviationSummand d;
    int64_t copies;
  };
  const Case cases[] = {
      {"key N=5", DeviationSummand::Binomial(16 * 5, 0.5, 16 * 5), 16},
      {"block N=3", DeviationSummand::NonzeroWordWeights(16, 16, 3, 48), 16},
      {"cells N=5", DeviationSummand::Binomial(5, 32768.0 / 65535, 5), 256},
      {"block8 N=600", DeviationSummand::NonzeroWordWeights(8, 8, 600, 4800), 4},
  };
  for (const Case& c : cases) {
    const ExactSum exact = Exact(c.d, c.copies);
    Real worst = 0;
    for (size_t v = 0; v < exact.values.size(); ++v) {
      if (exact.values[v] == 0) continue;
      Real upper = 0, lower = 0;
      for (size_t u = v; u < exact.values.size(); ++u) upper += exact.values[u];
      for (size_t u = 0; u <= v; ++u) lower += exact.values[u];
      const auto obs = static_cast<int64_t>(v);
      const double lu = LogSumTailBound(c.d, c.copies, obs, TailSide::kUpper);
      const double ll = LogSumTailBound(c.d, c.copies, obs, TailSide::kLower);
      const Real eu = static_cast<Real>(lu) - std::log(upper);
      const Real el = static_cast<Real>(ll) - std::log(lower);
      worst = std::max({worst, std::fabs(eu), std::fabs(el)});
      if (std::fabs(eu) > 1e-9 || std::fabs(el) > 1e-9)
        std::printf("%s obs %lld: upper %Lg vs %Lg, lower %Lg vs %Lg\n", c.name,
                    static_cast<long long>(obs), static_cast<Real>(lu), std::log(upper),
                    static_cast<Real>(ll), std::log(lower));
    }
    std::printf("%s worst %Lg\n", c.name, worst);
  }
}

}  // namespace
}  // namespace avalanche

namespace avalanche {
namespace {
TEST(SumTailsTest, Timing) {
  struct Case {
    const char* name;
    DeviationSummand d;
    int64_t copies;
    double var;  // of Y
  };
  const int64_t n = 5590000;
  const Case cases[] = {
      {"T3 key 512", DeviationSummand::Binomial(n * 512, 0.5, n * 512), 512, 512.0 * n},
      {"T4 cells 512x512", DeviationSummand::Binomial(n, 0.5, n), 512 * 512, 1.0 * n},
      {"T3 block 16", DeviationSummand::NonzeroWordWeights(16, 16, n, n * 16), 16, 16.0 * n},
      {"T3 key 16 N4096", DeviationSummand::Binomial(4096 * 16, 0.5, 4096 * 16), 16, 16.0 * 4096},
  };
  for (const Case& c : cases) {
    const double mean = std::sqrt(2 * c.var / M_PI), sd = std::sqrt(c.var * (1 - 2 / M_PI));
    for (double z : {0.0, 2.0, -3.0, 5.2, -5.2, 37.0}) {
      auto obs = static_cast<int64_t>(static_cast<double>(c.copies) * mean + z * std::sqrt(static_cast<double>(c.copies)) * sd);
      obs -= obs % 2;
      const auto start = std::chrono::steady_clock::now();
      const PValue p = SumTwoSidedTail(c.d, c.copies, obs);
      const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
      std::printf("%s z=%g: log10 p %g (normal %g) %.1f ms\n", c.name, z, p.log10,
                  std::log10(std::erfc(std::fabs(z) / std::sqrt(2.0))), ms);
    }
  }
}
}  // namespace
}  // namespace avalanche
namespace avalanche {
namespace {
TEST(SumTailsTest, Debug) {
  const auto d = DeviationSummand::NonzeroWordWeights(8, 8, 600, 4800);
  std::printf("%g\n", LogSumTailBound(d, 4, 8676, TailSide::kUpper));
}
}  // namespace
}  // namespace avalanche
