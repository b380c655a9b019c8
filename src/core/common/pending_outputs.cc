#include "core/common/pending_outputs.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <mutex>
#include <stdexcept>

#include "core/common/errors.h"
#include "core/common/file_io.h"

namespace avalanche {
namespace {

// The temporary files that a signal must not leave behind. The handler may
// run on any thread at any moment, so the list is fixed slots of atomic
// pointers; a path is freed only when no handler is looking at it.
constexpr int kCleanupSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};
constexpr int kSlots = 64;
static_assert(std::atomic<char*>::is_always_lock_free && std::atomic<int>::is_always_lock_free);
std::atomic<char*> temporaries[kSlots];
std::atomic<int> handlers_running{0};
struct sigaction previous_actions[std::size(kCleanupSignals)];

extern "C" void RemoveTemporariesThenRaise(int signal_number) {
  const int saved_errno = errno;
  handlers_running.fetch_add(1);
  for (auto& slot : temporaries) {
    const char* path = slot.load();
    if (path != nullptr) ::unlink(path);
  }
  handlers_running.fetch_sub(1);
  // The signal's former course: it is delivered again once this returns.
  for (size_t i = 0; i < std::size(kCleanupSignals); ++i) {
    if (kCleanupSignals[i] == signal_number) {
      ::sigaction(signal_number, &previous_actions[i], nullptr);
    }
  }
  ::raise(signal_number);
  errno = saved_errno;
}

void InstallSignalHandling() {
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    struct sigaction current {};
    if (::sigaction(SIGXFSZ, nullptr, &current) == 0 && current.sa_handler == SIG_DFL) {
      ::sigaction(SIGXFSZ, &ignore, nullptr);
    }
    struct sigaction cleanup {};
    cleanup.sa_handler = RemoveTemporariesThenRaise;
    sigemptyset(&cleanup.sa_mask);
    cleanup.sa_flags = SA_RESTART;
    for (size_t i = 0; i < std::size(kCleanupSignals); ++i) {
      if (::sigaction(kCleanupSignals[i], nullptr, &previous_actions[i]) != 0) continue;
      const bool ignored = (previous_actions[i].sa_flags & SA_SIGINFO) == 0 &&
                           previous_actions[i].sa_handler == SIG_IGN;
      if (!ignored) ::sigaction(kCleanupSignals[i], &cleanup, nullptr);
    }
  });
}

// The slot that now holds path, -1 when every slot is taken (the file is then
// still removed on failure, just not on a signal).
int RegisterTemporary(const std::string& path) {
  char* copy = ::strdup(path.c_str());
  if (copy == nullptr) return -1;
  for (int i = 0; i < kSlots; ++i) {
    char* expected = nullptr;
    if (temporaries[i].compare_exchange_strong(expected, copy)) return i;
  }
  std::free(copy);
  return -1;
}

void UnregisterTemporary(int slot) noexcept {
  if (slot < 0) return;
  char* path = temporaries[slot].exchange(nullptr);
  // A handler that is running may still read it; the process ends then anyway.
  if (handlers_running.load() == 0) std::free(path);
}

std::string RandomSuffix() {
  static constexpr char kLetters[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  static std::atomic<uint64_t> counter{0};
  uint64_t bits = 0;
  if (::getrandom(&bits, sizeof bits, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bits)) {
    bits = (static_cast<uint64_t>(::getpid()) << 32) ^ counter.fetch_add(0x9E3779B97F4A7C15u);
  }
  std::string suffix;
  for (int i = 0; i < 6; ++i) {
    suffix += kLetters[bits % (sizeof kLetters - 1)];
    bits /= sizeof kLetters - 1;
  }
  return suffix;
}

}  // namespace

PendingOutputs::~PendingOutputs() {
  for (auto& output : outputs_) Discard(output);
}

void PendingOutputs::Fail(const Output& output, int error_code) {
  const InOutError error(error_code);
  if (output.label.empty()) throw error;
  throw NamedError(output.label, error);
}

void PendingOutputs::Discard(Output& output) noexcept {
  if (output.fd >= 0) ::close(output.fd);
  output.fd = -1;
  if (!output.temporary.empty()) {
    ::unlink(output.temporary.c_str());
    output.temporary.clear();
  }
  UnregisterTemporary(output.slot);
  output.slot = -1;
}

int PendingOutputs::Add(const std::string& path, const std::string& label) {
  if (committed_) throw std::logic_error("PendingOutputs::Add after Commit");
  Output output;
  output.label = label;
  if (path.empty()) Fail(output, InOutError::kFileNotFound);
  InstallSignalHandling();

  struct stat info {};
  if (::stat(path.c_str(), &info) == 0) {
    if (S_ISDIR(info.st_mode)) Fail(output, InOutError::kAccessDenied);
    if (!S_ISREG(info.st_mode)) {
      // Opened only at Commit: a FIFO's open waits for its reader.
      if (::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) {
        Fail(output, InOutCodeFromErrno(errno));
      }
      output.target = path;
      outputs_.push_back(std::move(output));
      return static_cast<int>(outputs_.size() - 1);
    }
  } else if (errno != ENOENT) {
    Fail(output, InOutCodeFromErrno(errno));
  }
  const bool replacing = S_ISREG(info.st_mode);
  try {
    output.target = FinalTarget(path);
  } catch (const InOutError& error) {
    Fail(output, error.Code());
  }
  if (replacing) {
    struct stat target_info {};
    // A link the kernel resolves by other means (/proc/self/fd/...) has a
    // text that names no file: such a file is written in place.
    if (::stat(output.target.c_str(), &target_info) != 0 || target_info.st_ino != info.st_ino ||
        target_info.st_dev != info.st_dev) {
      output.target = path;
      outputs_.push_back(std::move(output));
      return static_cast<int>(outputs_.size() - 1);
    }
    // A file one may not write is not replaced either.
    const int probe = ::open(output.target.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (probe < 0) Fail(output, InOutCodeFromErrno(errno));
    ::close(probe);
  }

  const std::string prefix = DirectoryOf(output.target) + "/.avalanche-";
  for (int attempt = 0; output.fd < 0; ++attempt) {
    std::string name = prefix + RandomSuffix();
    // 0666: the umask decides, as for any file a program creates.
    output.fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (output.fd >= 0) {
      output.temporary = std::move(name);
    } else if (errno != EEXIST || attempt == 100) {
      Fail(output, InOutCodeFromErrno(errno));
    }
  }
  output.slot = RegisterTemporary(output.temporary);
  if (replacing) {
    if (info.st_uid != ::geteuid() || info.st_gid != ::getegid()) {
      // Only root may give a file away, so this may fail: anyone else keeps
      // the mode alone. Before the mode, as a change of owner clears
      // set-user-ID bits.
      [[maybe_unused]] const int owner_kept = ::fchown(output.fd, info.st_uid, info.st_gid);
    }
    if (::fchmod(output.fd, info.st_mode & 07777) != 0) {
      const int error = errno;
      Discard(output);
      Fail(output, InOutCodeFromErrno(error));
    }
  }
  outputs_.push_back(std::move(output));
  return static_cast<int>(outputs_.size() - 1);
}

void PendingOutputs::Append(int output, std::string_view contents) {
  Output& entry = outputs_.at(static_cast<size_t>(output));
  if (committed_) throw std::logic_error("PendingOutputs::Append after Commit");
  if (entry.temporary.empty()) {
    entry.in_place.append(contents);
    return;
  }
  try {
    WriteAll(entry.fd, contents);
  } catch (const InOutError& error) {
    Fail(entry, error.Code());
  }
}

void PendingOutputs::Commit() {
  if (committed_) throw std::logic_error("PendingOutputs::Commit twice");
  committed_ = true;
  try {
    PutInPlace();
  } catch (...) {
    for (auto& output : outputs_) Discard(output);
    throw;
  }
}

void PendingOutputs::PutInPlace() {
  for (auto& output : outputs_) {
    if (output.fd < 0) continue;
    const int fd = output.fd;
    output.fd = -1;
    if (::close(fd) != 0) Fail(output, InOutCodeFromErrno(errno));
  }
  for (auto& output : outputs_) {
    if (!output.temporary.empty()) continue;
    const int fd = ::open(output.target.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0) Fail(output, InOutCodeFromErrno(errno));
    try {
      WriteAll(fd, output.in_place);
    } catch (const InOutError& error) {
      ::close(fd);
      Fail(output, error.Code());
    }
    if (::close(fd) != 0) Fail(output, InOutCodeFromErrno(errno));
  }
  for (auto& output : outputs_) {
    if (output.temporary.empty()) continue;
    if (::rename(output.temporary.c_str(), output.target.c_str()) != 0) {
      Fail(output, InOutCodeFromErrno(errno));
    }
    output.temporary.clear();
    UnregisterTemporary(output.slot);
    output.slot = -1;
  }
}

}  // namespace avalanche
