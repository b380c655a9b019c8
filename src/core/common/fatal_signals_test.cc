/*
 * Forks a child for each scenario, lets it die from a signal or run on, and then judges from the
 * parent what it left behind: its wait status, its standard error and the contents of a temporary
 * directory. RunChild does the forking and capturing, and MakeTemporaryIn gives the child an
 * uncommitted output that a signal should remove. The directory belongs to the parent, so it
 * outlives the child and can be looked at afterwards. Signals are raised in the children only,
 * which leaves the test process and later cases undisturbed.
 */
#include "core/common/fatal_signals.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "core/common/pending_outputs.h"
#include "core/testing/temp_dir.h"

namespace avalanche {
namespace {

namespace fs = std::filesystem;
using testing::SortedNames;
using testing::TempDir;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// A sanitizer reports a bad memory access itself and ends the process its
// own way.
constexpr bool kFaultsEndThroughTheSignal = false;
#else
constexpr bool kFaultsEndThroughTheSignal = true;
#endif

// What the parent learns of a child: the raw status from waitpid, to be read with the WIF macros,
// and the text it wrote to standard error.
struct ChildEnd {
  int status = 0;
  std::string err;
};

// Runs body in a child with its standard error captured; body ends the
// child one way or another.
ChildEnd RunChild(const std::function<void()>& body) {
  int err_pipe[2];
  if (::pipe(err_pipe) != 0) return {};
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(err_pipe[0]);
    ::dup2(err_pipe[1], STDERR_FILENO);
    // SIGQUIT and the faults would leave a core file.
    const struct rlimit no_core = {0, 0};
    ::setrlimit(RLIMIT_CORE, &no_core);
    // A body that returns meets _exit(0), which skips the exit handlers and stdio buffers that
    // fork copied from the test process.
    body();
    ::_exit(0);
  }
  ::close(err_pipe[1]);
  ChildEnd end;
  char buffer[512];
  // Read to the end before waitpid: a child that filled the pipe would block in its write while
  // the parent waited for it to end. The loop stops once no write end is open, which is why the
  // parent closed its own above.
  for (ssize_t got; (got = ::read(err_pipe[0], buffer, sizeof buffer)) > 0;) {
    end.err.append(buffer, static_cast<size_t>(got));
  }
  ::close(err_pipe[0]);
  ::waitpid(child, &end.status, 0);
  return end;
}

// Prepares a temporary file beside dir/out.txt, as a run's final step does.
void MakeTemporaryIn(const TempDir& dir, PendingOutputs& outputs) {
  outputs.Append(outputs.Add(dir.Path("out.txt")), "partial");
  // One entry proves that the temporary file exists before the signal, so an empty directory
  // afterwards means it was removed, not that it was never made.
  if (SortedNames(dir.Root()).size() != 1) ::_exit(90);
}

TEST(FatalSignalsTest, EverySignalThatEndsTheProcessRemovesTheTemporaryFiles) {
  const int signals[] = {SIGHUP,  SIGINT,  SIGQUIT, SIGUSR1,   SIGUSR2,  SIGPIPE, SIGALRM,
                         SIGTERM, SIGXCPU, SIGPROF, SIGVTALRM, SIGIO,    SIGPWR,  SIGSTKFLT,
                         SIGSYS,  SIGTRAP, SIGABRT, SIGRTMIN,  SIGRTMAX, SIGBUS,  SIGSEGV};
  for (const int signal_number : signals) {
    SCOPED_TRACE(signal_number);
    TempDir dir;
    // A signal the process was started with ignored (SIGHUP under nohup)
    // stays ignored and ends nothing (see AnIgnoredSignalStaysIgnored).
    struct sigaction current {};
    ::sigaction(signal_number, nullptr, &current);
    // sa_handler and sa_sigaction may share storage, so sa_handler is compared only when
    // SA_SIGINFO is clear.
    if ((current.sa_flags & SA_SIGINFO) == 0 && current.sa_handler == SIG_IGN) {
      std::cout << "[          ] signal " << signal_number << " is ignored in this process\n";
      continue;
    }
    const ChildEnd end = RunChild([&] {
      PendingOutputs outputs;
      MakeTemporaryIn(dir, outputs);
      ::raise(signal_number);
    });
    EXPECT_TRUE(fs::is_empty(dir.Root())) << ::testing::PrintToString(SortedNames(dir.Root()));
    const bool sanitizer_takes_it =
        !kFaultsEndThroughTheSignal && (signal_number == SIGSEGV || signal_number == SIGBUS);
    // The removal above is checked even under a sanitizer; only the way the child ended and its
    // output are left out.
    if (sanitizer_takes_it) continue;
    ASSERT_TRUE(WIFSIGNALED(end.status)) << "exit " << WEXITSTATUS(end.status);
    EXPECT_EQ(WTERMSIG(end.status), signal_number);
    // No CrashSite lives in this child, so even SIGSEGV and SIGABRT must end it without a crash
    // line.
    EXPECT_EQ(end.err, "");
  }
}

TEST(FatalSignalsTest, AnIgnoredSignalStaysIgnored) {
  TempDir dir;
  const ChildEnd end = RunChild([&] {
    ::signal(SIGUSR1, SIG_IGN);
    // Made after SIGUSR1 is set to ignored: the handling looks for ignored signals when it is
    // installed, and in the other order SIG_IGN would merely replace the handler.
    PendingOutputs outputs;
    MakeTemporaryIn(dir, outputs);
    ::raise(SIGUSR1);
    outputs.Commit();
  });
  ASSERT_TRUE(WIFEXITED(end.status));
  EXPECT_EQ(WEXITSTATUS(end.status), 0);
  EXPECT_EQ(SortedNames(dir.Root()), std::vector<std::string>{"out.txt"});
}

// Volatile, so the null address is loaded at run time and the compiler cannot drop or replace a
// store it knows to be undefined.
volatile uintptr_t nowhere = 0;

TEST(FatalSignalsTest, ACrashInsideAMarkedCallNamesTheLibraryAndFunction) {
  const struct {
    const char* function;
    int signal_number;
    std::function<void()> crash;
    const char* line;
  } cases[] = {
      {"encrypt", SIGSEGV, [] { *reinterpret_cast<volatile int*>(nowhere) = 1; },
       "lib/x.so: encrypt crashed (SIGSEGV, segmentation fault)\n"},
      {"set_key", SIGILL, [] { __builtin_trap(); },
       "lib/x.so: set_key crashed (SIGILL, illegal instruction)\n"},
      {"encrypt", SIGABRT, [] { ::abort(); }, "lib/x.so: encrypt crashed (SIGABRT, aborted)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    TempDir dir;
    const ChildEnd end = RunChild([&] {
      PendingOutputs outputs;
      MakeTemporaryIn(dir, outputs);
      // The expected lines name lib/x.so alone, so a report of this outer site, or of both, fails
      // the test.
      const CrashSite outer("lib/other.so", "set_key");
      const CrashSite site("lib/x.so", c.function);
      c.crash();
    });
    // The sanitizers catch a bad store themselves, before it faults.
    if (!kFaultsEndThroughTheSignal && c.signal_number == SIGSEGV) continue;
    EXPECT_TRUE(fs::is_empty(dir.Root())) << ::testing::PrintToString(SortedNames(dir.Root()));
    ASSERT_TRUE(WIFSIGNALED(end.status)) << "exit " << WEXITSTATUS(end.status) << end.err;
    EXPECT_EQ(WTERMSIG(end.status), c.signal_number);
    EXPECT_EQ(end.err, c.line);
  }
}

TEST(FatalSignalsTest, ACrashOutsideAnyMarkedCallPrintsNothing) {
  if (!kFaultsEndThroughTheSignal) GTEST_SKIP() << "the sanitizer reports the fault itself";
  const ChildEnd end = RunChild([] {
    // No file is registered here, so the handling is installed by hand; without it an empty
    // standard error would prove nothing. The site then ends in its own block before the fault.
    InstallFatalSignalHandling();
    { const CrashSite ended("lib/x.so", "encrypt"); }
    *reinterpret_cast<volatile int*>(nowhere) = 1;
  });
  ASSERT_TRUE(WIFSIGNALED(end.status));
  EXPECT_EQ(WTERMSIG(end.status), SIGSEGV);
  EXPECT_EQ(end.err, "");
}

}  // namespace
}  // namespace avalanche
