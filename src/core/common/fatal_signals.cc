#include "core/common/fatal_signals.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <mutex>

#if defined(_WIN32)
#include <windows.h>

#include "core/common/platform_files.h"
#endif

namespace avalanche {

#if defined(_WIN32)
// Windows has no signals but SIGABRT, SIGINT and the like of its C run-time:
// a crash is a structured exception that nobody handles, and Ctrl+C, closing
// the console or logging off are console control events, each delivered on a
// thread of its own. The files are removed from both.
namespace {

constexpr int kPlaces = 64;
std::atomic<char*> doomed_files[kPlaces];
std::atomic<int> handlers_running{0};
std::atomic<bool> crash_line_written{false};
LPTOP_LEVEL_EXCEPTION_FILTER former_filter = nullptr;
thread_local const CrashSite* innermost_site = nullptr;

void RemoveDoomedFiles() noexcept {
  handlers_running.fetch_add(1);
  for (auto& place : doomed_files) {
    const char* path = place.load();
    if (path != nullptr) platform::RemoveFile(path);
  }
  handlers_running.fetch_sub(1);
}

void WriteText(const char* text) noexcept {
  size_t left = std::strlen(text);
  while (left > 0) {
    const int written = ::_write(2, text, static_cast<unsigned>(left));
    if (written <= 0) return;
    text += written;
    left -= static_cast<size_t>(written);
  }
}

void WriteCrashLine(const char* what) noexcept {
  const CrashSite* site = innermost_site;
  if (site == nullptr || crash_line_written.exchange(true)) return;
  for (const char* part : {site->Library(), ": ", site->Function(), " crashed (", what, ")\n"}) {
    WriteText(part);
  }
}

// The exceptions as the POSIX form names the signals they would be.
const char* CrashText(DWORD code) {
  switch (code) {
    case EXCEPTION_ACCESS_VIOLATION:
    case EXCEPTION_IN_PAGE_ERROR:
    case EXCEPTION_STACK_OVERFLOW:
    case EXCEPTION_ARRAY_BOUNDS_EXCEEDED:
      return "SIGSEGV, segmentation fault";
    case EXCEPTION_DATATYPE_MISALIGNMENT:
      return "SIGBUS, bus error";
    case EXCEPTION_INT_DIVIDE_BY_ZERO:
    case EXCEPTION_INT_OVERFLOW:
    case EXCEPTION_FLT_DIVIDE_BY_ZERO:
    case EXCEPTION_FLT_INVALID_OPERATION:
    case EXCEPTION_FLT_OVERFLOW:
    case EXCEPTION_FLT_UNDERFLOW:
    case EXCEPTION_FLT_INEXACT_RESULT:
    case EXCEPTION_FLT_DENORMAL_OPERAND:
    case EXCEPTION_FLT_STACK_CHECK:
      return "SIGFPE, arithmetic exception";
    case EXCEPTION_ILLEGAL_INSTRUCTION:
    case EXCEPTION_PRIV_INSTRUCTION:
      return "SIGILL, illegal instruction";
    case EXCEPTION_BREAKPOINT:
    case EXCEPTION_SINGLE_STEP:
      return "SIGTRAP, trace trap";
    default:
      return "a fatal exception";
  }
}

LONG WINAPI OnUnhandledException(EXCEPTION_POINTERS* exception) {
  RemoveDoomedFiles();
  WriteCrashLine(CrashText(exception->ExceptionRecord->ExceptionCode));
  if (former_filter != nullptr) {
    const LONG former = former_filter(exception);
    if (former == EXCEPTION_CONTINUE_EXECUTION) return former;
  }
  // Ends the process with the exception's code, without a crash dialog.
  return EXCEPTION_EXECUTE_HANDLER;
}

extern "C" void OnAbort(int signal_number) {
  RemoveDoomedFiles();
  WriteCrashLine("SIGABRT, aborted");
  std::signal(signal_number, SIG_DFL);
  std::raise(signal_number);
}

BOOL WINAPI OnConsoleEvent(DWORD /*event*/) {
  RemoveDoomedFiles();
  // The next handler, the system's, ends the process.
  return FALSE;
}

}  // namespace

void InstallFatalSignalHandling() {
  static std::once_flag once;
  std::call_once(once, [] {
    former_filter = ::SetUnhandledExceptionFilter(OnUnhandledException);
    ::SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
    std::signal(SIGABRT, OnAbort);
  });
}

#else
namespace {

// The signals whose default action ends the process, apart from SIGXFSZ
// (ignored instead) and the real-time ones (added when installing: their
// numbers are known only at run time).
constexpr int kFatalSignals[] = {
    SIGHUP,  SIGINT,    SIGQUIT, SIGILL,    SIGTRAP, SIGABRT, SIGBUS,
    SIGFPE,  SIGUSR1,   SIGSEGV, SIGUSR2,   SIGPIPE, SIGALRM, SIGTERM,
    SIGXCPU, SIGVTALRM, SIGPROF, SIGSTKFLT, SIGIO,   SIGPWR,  SIGSYS,
};
constexpr int kMaxSignal = 65;  // above SIGRTMAX on Linux

// The handler may run on any thread at any moment, so the files are fixed
// places of atomic pointers; a path is freed only when no handler is looking
// at it.
constexpr int kPlaces = 64;
static_assert(std::atomic<char*>::is_always_lock_free && std::atomic<int>::is_always_lock_free);
std::atomic<char*> doomed_files[kPlaces];
std::atomic<int> handlers_running{0};
std::atomic<bool> crash_line_written{false};
struct sigaction former_actions[kMaxSignal];

thread_local const CrashSite* innermost_site = nullptr;

// The crash signals and how the line names them.
struct CrashSignal {
  int number;
  const char* text;
};
constexpr CrashSignal kCrashSignals[] = {
    {SIGSEGV, "SIGSEGV, segmentation fault"},
    {SIGBUS, "SIGBUS, bus error"},
    {SIGFPE, "SIGFPE, arithmetic exception"},
    {SIGILL, "SIGILL, illegal instruction"},
    {SIGTRAP, "SIGTRAP, trace trap"},
    {SIGSYS, "SIGSYS, bad system call"},
    {SIGABRT, "SIGABRT, aborted"},
};

void WriteText(const char* text) noexcept {
  size_t left = std::strlen(text);
  while (left > 0) {
    const ssize_t written = ::write(STDERR_FILENO, text, left);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    text += written;
    left -= static_cast<size_t>(written);
  }
}

// A fault of the processor or the kernel, or an abort of the process itself;
// not a signal that another process sent.
bool IsCrash(int signal_number, const siginfo_t* info) {
  if (info == nullptr) return false;
  if (signal_number == SIGABRT) return info->si_pid == ::getpid();
  return info->si_code > 0;
}

// The crash line of the innermost CrashSite of this thread, once per process.
void WriteCrashLine(int signal_number) noexcept {
  const CrashSite* site = innermost_site;
  if (site == nullptr || crash_line_written.exchange(true)) return;
  const char* signal_text = "a fatal signal";
  for (const auto& crash : kCrashSignals) {
    if (crash.number == signal_number) signal_text = crash.text;
  }
  for (const char* part :
       {site->Library(), ": ", site->Function(), " crashed (", signal_text, ")\n"}) {
    WriteText(part);
  }
}

extern "C" void OnFatalSignal(int signal_number, siginfo_t* info, void* /*context*/) {
  const int saved_errno = errno;
  handlers_running.fetch_add(1);
  for (auto& place : doomed_files) {
    const char* path = place.load();
    if (path != nullptr) ::unlink(path);
  }
  handlers_running.fetch_sub(1);
  if (IsCrash(signal_number, info)) WriteCrashLine(signal_number);
  // The signal's former course: it is delivered again once this returns (a
  // fault by the instruction that raised it, run again).
  if (signal_number > 0 && signal_number < kMaxSignal) {
    ::sigaction(signal_number, &former_actions[signal_number], nullptr);
  }
  ::raise(signal_number);
  errno = saved_errno;
}

void Install(int signal_number, const struct sigaction& handler) {
  struct sigaction& former = former_actions[signal_number];
  if (::sigaction(signal_number, nullptr, &former) != 0) return;
  const bool ignored = (former.sa_flags & SA_SIGINFO) == 0 && former.sa_handler == SIG_IGN;
  if (!ignored) ::sigaction(signal_number, &handler, nullptr);
}

}  // namespace

#endif

#if !defined(_WIN32)
void InstallFatalSignalHandling() {
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    struct sigaction current {};
    if (::sigaction(SIGXFSZ, nullptr, &current) == 0 && (current.sa_flags & SA_SIGINFO) == 0 &&
        current.sa_handler == SIG_DFL) {
      ::sigaction(SIGXFSZ, &ignore, nullptr);
    }
    struct sigaction handler {};
    handler.sa_sigaction = OnFatalSignal;
    sigemptyset(&handler.sa_mask);
    handler.sa_flags = SA_SIGINFO | SA_RESTART;
    for (const int signal_number : kFatalSignals) Install(signal_number, handler);
    for (int signal_number = SIGRTMIN; signal_number <= SIGRTMAX && signal_number < kMaxSignal;
         ++signal_number) {
      Install(signal_number, handler);
    }
  });
}
#endif

int RegisterDoomedFile(const char* path) {
  InstallFatalSignalHandling();
  char* copy = ::strdup(path);
  if (copy == nullptr) return -1;
  for (int i = 0; i < kPlaces; ++i) {
    char* expected = nullptr;
    if (doomed_files[i].compare_exchange_strong(expected, copy)) return i;
  }
  std::free(copy);
  return -1;
}

void UnregisterDoomedFile(int registration) noexcept {
  if (registration < 0 || registration >= kPlaces) return;
  char* path = doomed_files[registration].exchange(nullptr);
  // A handler that is running may still read it; the process ends then anyway.
  if (handlers_running.load() == 0) std::free(path);
}

CrashSite::CrashSite(const char* library, const char* function) noexcept
    : library_(library), function_(function), outer_(innermost_site) {
  innermost_site = this;
}

CrashSite::~CrashSite() {
  innermost_site = outer_;
}

}  // namespace avalanche
