/*
 * Turns error codes, errno values and memory sizes into the messages the user sees. MappedCode
 * translates the errno values the program has a code for, and the others are passed on as their
 * own number. OwnMessage decides which codes have a text, and with it whether the public
 * InOutError constructor takes a code for a passed-on errno. The exception constructors build
 * their whole message at once, as the base class takes it when constructed.
 */
#include "core/common/errors.h"

#include <cerrno>
#include <optional>

namespace avalanche {

namespace {

// The message of a code that has one of its own, else null.
const char* OwnMessage(int code) {
  switch (code) {
    case InOutError::kFileNotFound:
      return "File not found";
    case InOutError::kInvalidFilename:
      return "Invalid filename";
    case InOutError::kTooManyOpenFiles:
      return "Too many open files";
    case InOutError::kAccessDenied:
      return "File access denied";
    case InOutError::kReadBeyondEnd:
      return "Read beyond end of file";
    case InOutError::kDiskFull:
      return "Disk full";
    case InOutError::kInvalidNumericInput:
      return "Invalid numeric input";
    default:
      return nullptr;
  }
}

// The code of errno_value where the program has one; none for the numbers it
// passes on.
std::optional<int> MappedCode(int errno_value) {
  switch (errno_value) {
    case ENOENT:
      return InOutError::kFileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case EINVAL:
      return InOutError::kInvalidFilename;
    case EMFILE:
    case ENFILE:
      return InOutError::kTooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case ETXTBSY:
      return InOutError::kAccessDenied;
    case ENOSPC:
#ifdef EDQUOT  // not in the Windows C run-time
    case EDQUOT:
#endif
    case EFBIG:
      return InOutError::kDiskFull;
    default:
      return std::nullopt;
  }
}

}  // namespace

std::string InOutErrorMessage(int code) {
  const char* own = OwnMessage(code);
  return own != nullptr ? own : "I/O error " + std::to_string(code);
}

// A code without a message of its own can only be an errno passed on.
InOutError::InOutError(int code) : InOutError(code, OwnMessage(code) != nullptr ? 0 : code) {}

// The other constructor and FromErrno both end here; this one stores unmapped_errno as given,
// without checking it against the code.
InOutError::InOutError(int code, int unmapped_errno)
    : Failure(InOutErrorMessage(code)), code_(code), unmapped_errno_(unmapped_errno) {}

InOutError InOutError::FromErrno(int errno_value) {
  const std::optional<int> code = MappedCode(errno_value);
  // The errno is recorded here, where it is still known to be one. For EIO the code is 5, which
  // has a message, so the public constructor would record 0.
  return code ? InOutError(*code, 0) : InOutError(errno_value, errno_value);
}

int InOutCodeFromErrno(int errno_value) {
  return MappedCode(errno_value).value_or(errno_value);
}

NamedError::NamedError(const std::string& name, const std::exception& cause)
    : Failure(name + ": " + cause.what()), name_(name) {
  // The cause is copied, so that this error can outlive the exception it was made from. Only an
  // InOutError is kept; of other causes just the message remains.
  if (const auto* in_out = dynamic_cast<const InOutError*>(&cause)) in_out_cause_ = *in_out;
}

std::string MemorySizeText(uint64_t bytes, bool round_up) {
  const auto rounded = [&](uint64_t unit) {
    return bytes / unit + (round_up && bytes % unit != 0 ? 1 : 0);
  };
  // The unit is the largest one that the rounded figure reaches.
  if (const uint64_t kilobytes = rounded(1000); kilobytes < 1000) {
    return std::to_string(kilobytes) + " kB";
  }
  const auto tenths = [](uint64_t count, const char* unit) {
    return std::to_string(count / 10) + "." + std::to_string(count % 10) + " " + unit;
  };
  // The count is in tenths of a megabyte, so 10'000 means 1000.0 MB. 999'950'000 bytes give 9999
  // tenths rounded down, "999.9 MB", but 10'000 rounded up, and so "1.0 GB".
  if (const uint64_t megabytes = rounded(100'000); megabytes < 10'000) {
    return tenths(megabytes, "MB");
  }
  return tenths(rounded(100'000'000), "GB");
}

// Rounding the two figures apart keeps them different when they are close: a need of 2'000'000'001
// bytes and room for 2'000'000'000 read "2.1 GB" and "2.0 GB".
NotEnoughMemoryError::NotEnoughMemoryError(uint64_t needed_bytes, uint64_t room_bytes, Room room)
    : Failure("Not enough memory: the run needs " + MemorySizeText(needed_bytes, true) +
              (room == Room::kMachine ? ", the machine has " : ", the process may use ") +
              MemorySizeText(room_bytes, false)) {}

std::string DisplayMessage(const std::string& message) {
  // back() needs a non-empty string. The cast matters for UTF-8 text, whose bytes from 0x80 up
  // would be negative where char is signed and so get no full stop.
  if (!message.empty() && static_cast<unsigned char>(message.back()) > '.') {
    return message + ".";
  }
  return message;
}

}  // namespace avalanche
