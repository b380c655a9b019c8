// Runs a program for a test or a tool and collects what it printed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace avalanche::testing {

struct ProcessResult {
  int exit_code = -1;  // -1 when it did not exit normally
  int signal = 0;      // the signal that ended it, 0 when it exited (or on
                       // Windows, where a crash is an exit code 0xC...)
  std::string out;
  std::string err;
  int64_t peak_memory_kib = 0;  // the most resident memory it held at once
};

// Runs program (looked up on PATH when it has no '/') with args, no shell
// involved, with an empty standard input, and waits for it; safe to call from
// several threads at once. extra_env entries ("NAME=value") are added to the environment, each in
// place of an inherited variable of the same name.
ProcessResult RunProcess(const std::string& program, const std::vector<std::string>& args,
                         const std::vector<std::string>& extra_env = {});

#if defined(_WIN32)
// RunProcess with standard output appended to out_file (made when missing),
// as a shell's ">>" would: the Windows form of the tests' redirections.
ProcessResult RunProcessAppendingTo(const std::string& out_file, const std::string& program,
                                    const std::vector<std::string>& args);
#endif

// A user other than root for tests whose outcome depends on permissions:
// "avalanche-test" where the test set-up made it, else "nobody".
// (POSIX only.)
struct OrdinaryUser {
  unsigned uid;
  unsigned gid;
};
OrdinaryUser TestUser();

// Runs program as RunProcess does, as TestUser() when the process is root
// (through setpriv), else as the process's own user (always on Windows).
ProcessResult RunProcessAsOrdinaryUser(const std::string& program,
                                       const std::vector<std::string>& args,
                                       const std::vector<std::string>& extra_env = {});

}  // namespace avalanche::testing
