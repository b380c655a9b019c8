#include "core/testing/locale.h"

#include <locale.h>

#include <cstdlib>
#include <cstring>

namespace avalanche::testing {

bool LocaleInstalled(const char* name) {
  const locale_t loaded = ::newlocale(LC_ALL_MASK, name, locale_t{});
  if (loaded == locale_t{}) return false;
  ::freelocale(loaded);
  return true;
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
