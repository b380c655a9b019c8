// The comma locale that the locale tests run the programs under.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace avalanche::testing {

#if defined(_WIN32)
inline constexpr bool kWindows = true;
#else
inline constexpr bool kWindows = false;
#endif

// A locale whose decimal separator is ',', as the program's users have it.
inline constexpr const char* kCommaLocale = "ru_RU.UTF-8";

// An environment for a child process, by what it sets.
struct NamedEnvironment {
  const char* name;
  std::vector<std::string> env;
};

// The two ways a user meets the comma locale: all of LC_ALL, and LC_NUMERIC
// alone (LC_ALL and LANG emptied).
std::vector<NamedEnvironment> CommaLocaleEnvironments();

// Whether the C library can load the locale name; never on Windows, whose
// run-time does not read LC_ALL (so the locale tests are skipped there).
bool LocaleInstalled(const char* name);

// Whether the tests run under continuous integration (CI=true), whose
// machines must have every locale the tests use.
bool RunningUnderCi();

}  // namespace avalanche::testing

// Ends the current test when the locale name is missing: a failure under
// continuous integration, where a skip would hide that nothing was checked,
// a skip elsewhere (scripts/setup.sh generates the locale).
#define AVALANCHE_REQUIRE_LOCALE(name)                                                   \
  do {                                                                                   \
    if (!::avalanche::testing::LocaleInstalled(name)) {                                  \
      if (::avalanche::testing::RunningUnderCi() && !::avalanche::testing::kWindows) {   \
        FAIL() << "locale " << (name) << " is not installed (run scripts/setup.sh)";     \
      }                                                                                  \
      GTEST_SKIP() << "locale " << (name) << " is not installed (run scripts/setup.sh)"; \
    }                                                                                    \
  } while (false)
