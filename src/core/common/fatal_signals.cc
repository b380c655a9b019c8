#include "core/common/fatal_signals.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <mutex>

namespace avalanche {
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
