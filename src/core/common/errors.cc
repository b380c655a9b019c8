#include "core/common/errors.h"

#include <cerrno>

namespace avalanche {

std::string InOutErrorMessage(int code) {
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
      return "I/O error " + std::to_string(code);
  }
}

InOutError::InOutError(int code) : BenchError(InOutErrorMessage(code)), code_(code) {}

int InOutCodeFromErrno(int errno_value) {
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
    case EDQUOT:
    case EFBIG:
      return InOutError::kDiskFull;
    default:
      return errno_value;
  }
}

std::string DisplayMessage(const std::string& message) {
  if (!message.empty() && static_cast<unsigned char>(message.back()) > '.') {
    return message + ".";
  }
  return message;
}

}  // namespace avalanche
