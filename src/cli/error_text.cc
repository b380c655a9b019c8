/*
 * Chooses the sentence shown for an exception. CommandLineMessage looks by dynamic_cast for an
 * input/output failure, either the exception itself or the cause held in a NamedError, and asks
 * ErrnoWords for its number. With words it builds the line from them, the name in front and the
 * code behind; without, it falls back to DisplayMessage.
 */
#include "cli/error_text.h"

#include <cerrno>

#include "core/common/errors.h"

namespace avalanche::cli {

// The views returned refer to string literals, so a caller may keep them.
std::string_view ErrnoWords(int errno_value) {
  // The C library's English texts, fixed here: strerror's follow the locale
  // and vary between libraries.
  switch (errno_value) {
    case EINTR:
      return "Interrupted system call";
    case EIO:
      return "Input/output error";
    case ENXIO:
      return "No such device or address";
    case EBADF:
      return "Bad file descriptor";
    // EWOULDBLOCK has the same value as EAGAIN on Linux, as ENOTSUP has that of EOPNOTSUPP, so a
    // case for either of them would be a duplicate label there.
    case EAGAIN:
      return "Resource temporarily unavailable";
    case ENOMEM:
      return "Cannot allocate memory";
    case EFAULT:
      return "Bad address";
    case EBUSY:
      return "Device or resource busy";
    case EEXIST:
      return "File exists";
    case EXDEV:
      return "Invalid cross-device link";
    case ENODEV:
      return "No such device";
    case ESPIPE:
      return "Illegal seek";
    case EMLINK:
      return "Too many links";
    case EPIPE:
      return "Broken pipe";
    case ENOLCK:
      return "No locks available";
    case ENOSYS:
      return "Function not implemented";
    case ENOTEMPTY:
      return "Directory not empty";
    case ELOOP:
      return "Too many levels of symbolic links";
    case EOVERFLOW:
      return "Value too large for defined data type";
    case EOPNOTSUPP:
      return "Operation not supported";
    case ENETDOWN:
      return "Network is down";
    case ENETUNREACH:
      return "Network is unreachable";
    case ECONNRESET:
      return "Connection reset by peer";
    case ENOTCONN:
      return "Transport endpoint is not connected";
    case ETIMEDOUT:
      return "Connection timed out";
    case EHOSTUNREACH:
      return "No route to host";
#ifdef ESTALE
    case ESTALE:
      return "Stale file handle";
#endif
#ifdef EUCLEAN
    case EUCLEAN:
      return "Structure needs cleaning";
#endif
#ifdef EREMOTEIO
    case EREMOTEIO:
      return "Remote I/O error";
#endif
#ifdef ENOMEDIUM
    case ENOMEDIUM:
      return "No medium found";
#endif
    default:
      return {};
  }
}

std::string CommandLineMessage(const std::exception& error) {
  std::string name;
  const auto* in_out = dynamic_cast<const InOutError*>(&error);
  if (const auto* named = dynamic_cast<const NamedError*>(&error)) {
    name = named->Name() + ": ";
    // For a NamedError without an input/output cause this is null, and the line comes from what(),
    // which holds the name already; name is put in front only when the words are used.
    in_out = named->InOutCause();
  }
  if (in_out != nullptr) {
    const std::string_view words = ErrnoWords(in_out->UnmappedErrno());
    // The full stop is the words' own: DisplayMessage adds none after ')'.
    if (!words.empty()) {
      return name + std::string(words) + " (I/O error " + std::to_string(in_out->Code()) + ").";
    }
  }
  return DisplayMessage(error.what());
}

}  // namespace avalanche::cli
