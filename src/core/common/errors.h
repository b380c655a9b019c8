// The failures of a test run. Every failure is an exception whose what() is the
// message the user sees (before the full stop that DisplayMessage adds).
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

namespace avalanche {

// Base of every failure the bench raises on purpose.
class Failure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// An index or a narrowing conversion outside its range.
class RangeError : public Failure {
 public:
  RangeError() : Failure("Range check error") {}
};

// A signed 32-bit sum, difference or product outside the signed 32-bit range.
class IntOverflowError : public Failure {
 public:
  IntOverflowError() : Failure("Integer overflow") {}
};

// An integer division by zero.
class DivByZeroError : public Failure {
 public:
  DivByZeroError() : Failure("Division by zero") {}
};

// A memory allocation that could not be had.
class OutOfMemoryError : public Failure {
 public:
  OutOfMemoryError() : Failure("Out of memory") {}
};

// A task that needs more memory than there is: more than the machine has,
// or more than the process may use (ulimit -v or -d). The message gives
// both, the need rounded up and the room down, "Not enough memory: the run
// needs 3.2 GB, the machine has 2.0 GB" (or "..., the process may use 2.0
// GB").
class NotEnoughMemoryError : public Failure {
 public:
  enum class Room { kMachine, kProcessLimit };
  NotEnoughMemoryError(uint64_t needed_bytes, uint64_t room_bytes, Room room);
};

// bytes in kB, MB or GB (of 1000 each), MB and GB with one decimal: "980
// kB", "612.4 MB", "3.2 GB"; rounded up or down.
std::string MemorySizeText(uint64_t bytes, bool round_up);

// Floating-point failures (invalid operation, division by zero, overflow).
class InvalidFloatOpError : public Failure {
 public:
  InvalidFloatOpError() : Failure("Invalid floating point operation") {}
};
class FloatZeroDivideError : public Failure {
 public:
  FloatZeroDivideError() : Failure("Floating point division by zero") {}
};
class FloatOverflowError : public Failure {
 public:
  FloatOverflowError() : Failure("Floating point overflow") {}
};

// A failed file operation. The code selects the message: 2 "File not found",
// 3 "Invalid filename", 4 "Too many open files", 5 "File access denied",
// 100 "Read beyond end of file", 101 "Disk full", 106 "Invalid numeric input",
// any other code "I/O error <code>".
class InOutError : public Failure {
 public:
  // A code of its own or, for one that has no message, the errno behind it.
  explicit InOutError(int code);

  // The failure of a system call that set errno_value, with the code that
  // InOutCodeFromErrno gives it.
  static InOutError FromErrno(int errno_value);

  int Code() const noexcept { return code_; }

  // The errno that the code merely passes on, as InOutCodeFromErrno does with
  // the numbers it has no code for; 0 when the code is one of the bench's
  // own. Such a number may equal a code that has a message (EIO is 5).
  int UnmappedErrno() const noexcept { return unmapped_errno_; }

  static constexpr int kFileNotFound = 2;
  static constexpr int kInvalidFilename = 3;
  static constexpr int kTooManyOpenFiles = 4;
  static constexpr int kAccessDenied = 5;
  static constexpr int kReadBeyondEnd = 100;
  static constexpr int kDiskFull = 101;
  static constexpr int kInvalidNumericInput = 106;

 private:
  InOutError(int code, int unmapped_errno);

  int code_;
  int unmapped_errno_;
};

// The message for an input/output error code.
std::string InOutErrorMessage(int code);

// Maps a POSIX errno value to the input/output error code the user is shown.
int InOutCodeFromErrno(int errno_value);

// An input file of 2 GiB or more: sizes are signed 32-bit byte counts.
class FileTooLargeError : public Failure {
 public:
  explicit FileTooLargeError(const std::string& file_name)
      : Failure("File too large (2 GiB or more): " + file_name) {}
};

// A file that was written could not be opened again for reading.
class FileOpenError : public Failure {
 public:
  explicit FileOpenError(const std::string& file_name) : Failure("Cannot open file " + file_name) {}
};

// A failure that concerns one file or option, named in front of the failure's
// own message: "--heatmap /nodir/h.png: File not found". The command line uses
// it to say which of its files failed; the window shows the bare messages.
class NamedError : public Failure {
 public:
  NamedError(const std::string& name, const std::exception& cause);

  const std::string& Name() const noexcept { return name_; }

  // The cause when it is an InOutError, else null.
  const InOutError* InOutCause() const noexcept {
    return in_out_cause_ ? &*in_out_cause_ : nullptr;
  }

 private:
  std::string name_;
  std::optional<InOutError> in_out_cause_;
};

// The message as shown to the user: a full stop is added when the last
// character sorts after the full stop, so "Range check error" becomes
// "Range check error.".
std::string DisplayMessage(const std::string& message);

}  // namespace avalanche
