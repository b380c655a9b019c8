/*
 * Gathers a run's output and moves it to its targets in one late step. Add checks a target and
 * picks one of two routes: a temporary file beside it, or a buffer in memory for what must be
 * written in place. Append feeds the route picked, and Commit runs PutInPlace, which finishes all
 * writing before the first rename. Discard undoes a temporary file after a failure or at
 * destruction, and the cleared fields of an Output tell it what is left to undo.
 */
#include "core/common/pending_outputs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>

#include "core/common/errors.h"
#include "core/common/fatal_signals.h"
#include "core/common/file_io.h"
#include "core/common/platform_files.h"
#include "core/common/platform_random.h"

namespace avalanche {
namespace {

// Takes six base-62 digits from a 64-bit number, lowest first: 63 gives B, B and then four times
// A. Without system randomness the process ID and a counter stand in for it. Suffixes may
// coincide, which MakeTemporary handles by trying again.
std::string RandomSuffix() {
  static constexpr char kLetters[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  static std::atomic<uint64_t> counter{0};
  uint64_t bits = 0;
  if (!platform::RandomBytes(&bits, sizeof bits)) {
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

// The reason reaches only labelled outputs: without a label the bare error is thrown and the
// reason is dropped.
void PendingOutputs::Fail(const Output& output, const InOutError& error,
                          const std::string& reason) {
  if (output.label.empty()) throw error;
  if (reason.empty()) throw NamedError(output.label, error);
  throw NamedError(output.label, Failure(std::string(error.what()) + ": " + reason));
}

// Can run more than once for an output, as each field is reset once dealt with. After a successful
// rename temporary is empty, so the finished file is not removed. The file is unregistered only
// after its removal, so a signal in between still finds it registered.
void PendingOutputs::Discard(Output& output) noexcept {
  if (output.fd >= 0) ::close(output.fd);
  output.fd = -1;
  if (!output.temporary.empty()) {
    platform::RemoveFile(output.temporary.c_str());
    output.temporary.clear();
  }
  UnregisterDoomedFile(output.registration);
  output.registration = -1;
}

int PendingOutputs::Add(const std::string& path, const std::string& label) {
  if (committed_) throw std::logic_error("PendingOutputs::Add after Commit");
  Output output;
  output.label = label;
  if (path.empty()) Fail(output, InOutError(InOutError::kFileNotFound));
  InstallFatalSignalHandling();

  // Zeroed, so that for a path where nothing exists S_ISREG below is false and the output counts
  // as new, not as replacing.
  platform::FileStatus info{};
  if (platform::StatusOf(path, info) == 0) {
    if (S_ISDIR(info.st_mode)) Fail(output, InOutError(InOutError::kAccessDenied));
    if (!S_ISREG(info.st_mode)) {
      // Opened only at Commit: a FIFO's open waits for its reader.
      if (!platform::MayWrite(path)) {
        Fail(output, InOutError::FromErrno(errno));
      }
      output.target = path;
      outputs_.push_back(std::move(output));
      return static_cast<int>(outputs_.size() - 1);
    }
  } else if (errno != ENOENT) {
    Fail(output, InOutError::FromErrno(errno));
  }
  output.replacing = S_ISREG(info.st_mode);
  try {
    // The temporary file must sit beside the file the links end at: renaming over path itself
    // would replace the link.
    output.target = FinalTarget(path);
  } catch (const InOutError& error) {
    Fail(output, error);
  }
  if (output.replacing) {
    platform::FileStatus target_info{};
    // A link the kernel resolves by other means (/proc/self/fd/...) has a
    // text that names no file: such a file is written in place.
    if (platform::StatusOf(output.target, target_info) != 0 || target_info.st_ino != info.st_ino ||
        target_info.st_dev != info.st_dev) {
      // The path as given is kept, since its link text leads nowhere useful, and CheckFolder is
      // skipped as no temporary file will be made.
      output.target = path;
      output.replacing = false;
      outputs_.push_back(std::move(output));
      return static_cast<int>(outputs_.size() - 1);
    }
    // A file one may not write is not replaced either.
#if defined(_WIN32)
    const int probe = platform::OpenFile(output.target, O_WRONLY);
#else
    // Opened without O_TRUNC, so the old contents survive the probe. O_NONBLOCK keeps the open
    // from waiting if a FIFO has taken the file's place since the check.
    const int probe = platform::OpenFile(output.target, O_WRONLY | O_NONBLOCK);
#endif
    if (probe < 0) Fail(output, InOutError::FromErrno(errno));
    ::close(probe);
#if !defined(_WIN32)
    output.mode = info.st_mode & 07777;
    output.owner = info.st_uid;
    output.group = info.st_gid;
#endif
  }
  // Runs before the output joins the list, so a refused Add uses up no number.
  CheckFolder(output);
  output.through_temporary = true;
  outputs_.push_back(std::move(output));
  return static_cast<int>(outputs_.size() - 1);
}

// The temporary file is made only at the first Append, after the work, but
// whether its folder takes it is found out now.
void PendingOutputs::CheckFolder(const Output& output) {
  const std::string folder = DirectoryOf(output.target);
  platform::FileStatus info{};
  if (platform::StatusOf(folder, info) != 0) Fail(output, InOutError::FromErrno(errno));
  if (!S_ISDIR(info.st_mode)) Fail(output, InOutError(InOutError::kInvalidFilename));
  const size_t separator = platform::LastSeparator(output.target);
  const std::string name =
      separator == std::string::npos ? output.target : output.target.substr(separator + 1);
  if (!platform::FolderTakesNewFiles(folder)) {
    // Saved at once, because building the message strings may change errno.
    const int error = errno;
    Fail(output, InOutError::FromErrno(error),
         output.replacing
             ? "the folder " + folder + " cannot hold the temporary file that replaces " + name
             : "no file may be made in the folder " + folder);
  }
#if !defined(_WIN32)
  // In a sticky folder (/tmp) only the owners of the file or of the folder
  // may rename over the file; root may always.
  if (output.replacing && (info.st_mode & S_ISVTX) != 0 && ::geteuid() != 0 &&
      output.owner != ::geteuid() && info.st_uid != ::geteuid()) {
    Fail(output, InOutError(InOutError::kAccessDenied),
         "the folder " + folder + " lets only the owner of " + name + " replace it");
  }
#endif
}

void PendingOutputs::MakeTemporary(Output& output) {
  // In the target's own folder, as a rename cannot cross file systems.
  const std::string prefix = platform::InFolder(DirectoryOf(output.target), ".avalanche-");
  // O_EXCL makes a name already taken fail with EEXIST, and another is tried, up to 101 in all;
  // any other error ends the loop at once.
  for (int attempt = 0; output.fd < 0; ++attempt) {
    std::string name = prefix + RandomSuffix();
    // 0666: the umask decides, as for any file a program creates.
    output.fd = platform::OpenFile(name, O_WRONLY | O_CREAT | O_EXCL, 0666);
    if (output.fd >= 0) {
      output.temporary = std::move(name);
    } else if (errno != EEXIST || attempt == 100) {
      Fail(output, InOutError::FromErrno(errno));
    }
  }
  output.registration = RegisterDoomedFile(output.temporary.c_str());
#if !defined(_WIN32)
  if (output.replacing) {
    if (output.owner != ::geteuid() || output.group != ::getegid()) {
      // Only root may give a file away, so this may fail: anyone else keeps
      // the mode alone. Before the mode, as a change of owner clears
      // set-user-ID bits.
      [[maybe_unused]] const int owner_kept = ::fchown(output.fd, output.owner, output.group);
    }
    // Unlike the mode given to open, this one is not cut by the umask, so a replaced file keeps
    // its exact bits.
    if (::fchmod(output.fd, output.mode) != 0) {
      const int error = errno;
      Discard(output);
      Fail(output, InOutError::FromErrno(error));
    }
  }
#endif
}

void PendingOutputs::Append(int output, std::string_view contents) {
  Output& entry = outputs_.at(static_cast<size_t>(output));
  if (committed_) throw std::logic_error("PendingOutputs::Append after Commit");
  if (!entry.through_temporary) {
    entry.in_place.append(contents);
    return;
  }
  if (entry.fd < 0) MakeTemporary(entry);
  try {
    WriteAll(entry.fd, contents);
  } catch (const InOutError& error) {
    Fail(entry, error);
  }
}

void PendingOutputs::Commit() {
  if (committed_) throw std::logic_error("PendingOutputs::Commit twice");
  // Set before the work, so that a Commit that failed cannot be run again on outputs already
  // discarded.
  committed_ = true;
  try {
    PutInPlace();
  } catch (...) {
    for (auto& output : outputs_) Discard(output);
    throw;
  }
}

void PendingOutputs::PutInPlace() {
  // An output that was given no contents is an empty file.
  for (auto& output : outputs_) {
    if (output.through_temporary && output.temporary.empty()) MakeTemporary(output);
  }
  for (auto& output : outputs_) {
    if (output.fd < 0) continue;
    const int fd = output.fd;
    // Cleared before the close, so that Discard does not close the same number again if close
    // reports an error.
    output.fd = -1;
    if (::close(fd) != 0) Fail(output, InOutError::FromErrno(errno));
  }
  for (auto& output : outputs_) {
    if (output.through_temporary) continue;
    // Without O_CREAT, as the target existed at Add. For a FIFO this open waits until a reader
    // comes; a full device shows up in the write, while the renames are still ahead.
    const int fd = platform::OpenFile(output.target, O_WRONLY | O_TRUNC);
    if (fd < 0) Fail(output, InOutError::FromErrno(errno));
    try {
      WriteAll(fd, output.in_place);
    } catch (const InOutError& error) {
      ::close(fd);
      Fail(output, error);
    }
    if (::close(fd) != 0) Fail(output, InOutError::FromErrno(errno));
  }
  for (auto& output : outputs_) {
    if (!output.through_temporary) continue;
    // Each rename replaces one target, but the group is not one step: if the second fails, the
    // first target already has its new contents and keeps them.
    if (platform::RenameOver(output.temporary, output.target) != 0) {
      Fail(output, InOutError::FromErrno(errno));
    }
    output.temporary.clear();
    UnregisterDoomedFile(output.registration);
    output.registration = -1;
  }
}

}  // namespace avalanche
