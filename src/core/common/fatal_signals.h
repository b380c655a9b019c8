// What the process does on its way out when a signal ends it: files it was
// writing are removed, and a crash inside a loaded primitive says where it
// happened. Everything here is a setting of the whole process.
#pragma once

namespace avalanche {

// Installs, once for the process, a handler for every signal whose default
// action ends the process and that can be caught (SIGHUP, SIGINT, SIGQUIT,
// SIGILL, SIGTRAP, SIGABRT, SIGBUS, SIGFPE, SIGUSR1, SIGSEGV, SIGUSR2,
// SIGPIPE, SIGALRM, SIGTERM, SIGSTKFLT, SIGXCPU, SIGVTALRM, SIGPROF, SIGIO,
// SIGPWR, SIGSYS and the real-time signals). Signals the process ignores at
// that moment stay ignored. SIGXFSZ is ignored instead (unless it was
// already handled), so that writing past the file size limit fails with
// EFBIG rather than ending the process.
//
// The handler removes every file registered below, prints the crash line of
// CrashSite if there is one, then gives the signal its former course: the
// process ends from that same signal (or an earlier handler runs). Only
// async-signal-safe calls are made there.
void InstallFatalSignalHandling();

// Registers path to be removed should a signal end the process, and returns
// the registration for UnregisterDoomedFile; -1 when all 64 places are taken
// (the file is then not removed on a signal). Installs the handling first.
int RegisterDoomedFile(const char* path);

// Withdraws a registration (nothing for -1); the file itself is left alone.
void UnregisterDoomedFile(int registration) noexcept;

// While one lives on a thread, a crash on that thread (SIGSEGV, SIGBUS,
// SIGFPE, SIGILL, SIGTRAP or SIGSYS from the processor or the kernel, or an
// abort) writes one line to standard error before the process dies from the
// signal:
//   "<library>: <function> crashed (SIGSEGV, segmentation fault)"
// Both texts must outlive the object; a signal sent by another process is
// not taken for a crash. Sites nest; the innermost one is named. Cheap
// enough to mark every call into a library.
class CrashSite {
 public:
  CrashSite(const char* library, const char* function) noexcept;
  ~CrashSite();
  CrashSite(const CrashSite&) = delete;
  CrashSite& operator=(const CrashSite&) = delete;

  const char* Library() const { return library_; }
  const char* Function() const { return function_; }

 private:
  const char* library_;
  const char* function_;
  const CrashSite* outer_;
};

}  // namespace avalanche
