#include "core/testing/locale.h"

#include <locale.h>

#include <cstdlib>
#include <cstring>

namespace avalanche::testing {

bool LocaleInstalled(const char* name) {
#if defined(_WIN32)
  // The C run-time takes its locale from the user's settings, not from
  // LC_ALL: the locale tests' environments mean nothing to it.
  static_cast<void>(name);
  return false;
#else
  const locale_t loaded = ::newlocale(LC_ALL_MASK, name, locale_t{});
  if (loaded == locale_t{}) return false;
  ::freelocale(loaded);
  return true;
#endif
}

bool RunningUnderCi() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && std::strcmp(ci, "true") == 0;
}

std::vector<NamedEnvironment> CommaLocaleEnvironments() {
  const std::string comma = kCommaLocale;
  return {
      {"LC_ALL", {"LC_ALL=" + comma}},
      {"LC_NUMERIC", {"LC_ALL=", "LANG=", "LC_NUMERIC=" + comma}},
  };
}

}  // namespace avalanche::testing
