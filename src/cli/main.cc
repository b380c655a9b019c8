// avalanche-cli: the bench's command-line front end.
#include <cstdio>
#include <exception>
#include <new>
#include <string>

#include "cli/cli_options.h"
#include "cli/cli_run.h"
#include "core/measure/report.h"
#include "core/common/errors.h"
#include "core/primitives/skipjack2/skipjack2.h"

int main(int argc, char** argv) {
  using namespace avalanche;
  BuildPermTable();
  const cli::ParseOutcome parsed = cli::ParseCliOptions(argc, argv, LocaleDecimalSeparator());
  if (!parsed.options) {
    std::fputs(parsed.text.c_str(), parsed.exit_code == 0 ? stdout : stderr);
    return parsed.exit_code;
  }
  std::string message;
  try {
    const std::string output = cli::RunCli(*parsed.options);
    std::fwrite(output.data(), 1, output.size(), stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
  } catch (const std::bad_alloc&) {
    message = OutOfMemoryError().what();
  } catch (const std::exception& error) {
    message = error.what();
  }
  std::fprintf(stderr, "%s\n", DisplayMessage(message).c_str());
  return 1;
}
