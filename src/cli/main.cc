// avalanche-cli: the program's command-line front end.
#include <unistd.h>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#endif

#include <csignal>
#include <cstdio>
#include <exception>
#include <new>
#include <string>
#include <vector>

#include "cli/error_text.h"
#include "cli/merge.h"
#include "cli/options.h"
#include "cli/pictures.h"
#include "cli/run.h"
#include "cli/standard_descriptors.h"
#include "core/common/errors.h"
#include "core/common/file_io.h"
#include "core/common/platform_files.h"
#include "core/text/report.h"
#include "core/primitives/skipjack2/skipjack2.h"

namespace {

// Standard output is written unbuffered, so that every failure is seen with
// its own code.
void WriteStdout(const std::string& text) {
  try {
    avalanche::WriteAll(STDOUT_FILENO, text);
  } catch (const avalanche::InOutError& error) {
    throw avalanche::NamedError("standard output", error);
  }
}

// What parsing came to instead of options: the help or the version on
// standard output, or a usage error on standard error; its exit code.
int PrintParseText(const avalanche::cli::ParseOutcome& parsed) {
  if (parsed.exit_code != 0) {
    std::fputs(parsed.text.c_str(), stderr);
    return parsed.exit_code;
  }
  WriteStdout(parsed.text);
  return 0;
}

// avalanche-cli merge FILE...: exit 2 for a usage error or a refusal of
// the files, 1 for a failure of the outputs or of reading.
int MergeMain(int argc, char** argv) {
  using namespace avalanche;
  std::vector<std::string> files;
  const cli::ParseOutcome parsed =
      cli::ParseMergeOptions(argc, argv, LocaleDecimalSeparator(), files);
  if (!parsed.options) return PrintParseText(parsed);
  try {
    cli::LoadPicturesIfWanted(*parsed.options);
    cli::RunOutputs outputs(*parsed.options);
    WriteStdout(cli::RunMerge(files, *parsed.options, outputs));
    outputs.Commit();
    return 0;
  } catch (const cli::MergeRefusal& refusal) {
    std::fprintf(stderr, "avalanche-cli merge: %s\n", refusal.what());
    return 2;
  }
}

#if defined(_WIN32)
// Standard output and error carry the same bytes as on Linux: no CR before
// LF. A console is told that they are UTF-8; a file or a pipe gets them
// unchanged.
void PrepareStandardStreams() {
  ::_setmode(STDOUT_FILENO, _O_BINARY);
  ::_setmode(STDERR_FILENO, _O_BINARY);
  DWORD mode = 0;
  for (const DWORD stream : {STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
    if (::GetConsoleMode(::GetStdHandle(stream), &mode)) {
      ::SetConsoleOutputCP(CP_UTF8);
      break;
    }
  }
}
#endif

int Main(int argc, char** argv) {
  using namespace avalanche;
  cli::HoldClosedStandardDescriptors();
#if defined(SIGXFSZ)
  // Past the file size limit a write fails with EFBIG ("Disk full") instead.
  std::signal(SIGXFSZ, SIG_IGN);
#else
  PrepareStandardStreams();
#endif
  BuildPermTable();
  std::string message;
  try {
    if (argc >= 2 && std::string(argv[1]) == "merge") return MergeMain(argc, argv);
    const cli::ParseOutcome parsed = cli::ParseCliOptions(argc, argv, LocaleDecimalSeparator());
    if (!parsed.options) return PrintParseText(parsed);
    cli::LoadPicturesIfWanted(*parsed.options);
    // Every output is checked before the run, written after it and put in
    // place only after standard output took the run's text.
    cli::RunOutputs outputs(*parsed.options);
    WriteStdout(cli::RunCli(*parsed.options, outputs));
    outputs.Commit();
    return 0;
  } catch (const cli::RunRefusal& refusal) {
    std::fprintf(stderr, "avalanche-cli: %s\n", refusal.what());
    return 2;
  } catch (const std::bad_alloc&) {
    message = cli::CommandLineMessage(OutOfMemoryError());
  } catch (const std::exception& error) {
    message = cli::CommandLineMessage(error);
  }
  std::fprintf(stderr, "%s\n", message.c_str());
  return 1;
}

}  // namespace

#if defined(_WIN32)
// The arguments as Windows holds them, UTF-16, passed on in UTF-8 like every
// other text of the program, whatever the console's code page.
int wmain(int argc, wchar_t** wide_argv) {
  std::vector<std::string> arguments;
  for (int i = 0; i < argc; ++i) arguments.push_back(avalanche::platform::Utf8(wide_argv[i]));
  std::vector<char*> argv;
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  return Main(argc, argv.data());
}
#else
int main(int argc, char** argv) {
  return Main(argc, argv);
}
#endif
