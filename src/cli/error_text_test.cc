/*
 * Checks the wording of failures by giving CommandLineMessage and ErrnoWords fixed inputs. The
 * first test runs a table of exceptions through one throw and catch, covering bare and named
 * input/output failures, codes with a message of their own and exceptions of other kinds. The
 * second asks ErrnoWords directly, with numbers that have words and numbers that must give an
 * empty text.
 */
#include "cli/error_text.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <stdexcept>

#include "core/common/errors.h"

namespace avalanche::cli {
namespace {

// ELOOP's number is the C run-time's own.
#if defined(_WIN32)
constexpr const char* kLoopShown = "Too many levels of symbolic links (I/O error 114).";
#else
constexpr const char* kLoopShown = "Too many levels of symbolic links (I/O error 40).";
#endif

TEST(CommandLineMessageTest, SystemNumbersAreSaidInWordsOthersKeepTheirMessage) {
  const struct {
    const char* name;
    // An exception_ptr lets one table hold exceptions of different types and keeps the dynamic
    // type, which CommandLineMessage looks at; stored as std::exception objects they would be
    // sliced.
    std::exception_ptr error;
    const char* shown;
  } cases[] = {
      {"ELOOP", std::make_exception_ptr(InOutError::FromErrno(ELOOP)), kLoopShown},
      {"named EPIPE", std::make_exception_ptr(NamedError("standard output", InOutError(EPIPE))),
       "standard output: Broken pipe (I/O error 32)."},
      {"EIO, whose number is the code 5",
       std::make_exception_ptr(NamedError("--data /dev/sdz", InOutError::FromErrno(EIO))),
       "--data /dev/sdz: Input/output error (I/O error 5)."},
      {"a code of the bench's own",
       std::make_exception_ptr(NamedError("--report r", InOutError::FromErrno(EACCES))),
       "--report r: File access denied."},
      {"the code 5 without its errno", std::make_exception_ptr(InOutError(5)),
       "File access denied."},
      {"a number without words", std::make_exception_ptr(InOutError(1234)), "I/O error 1234."},
      {"no input/output failure", std::make_exception_ptr(NamedError("--data d", RangeError())),
       "--data d: Range check error."},
      {"any other exception", std::make_exception_ptr(std::runtime_error("Done.")), "Done."},
  };
  for (const auto& c : cases) {
    // Names the failing case in the output, since the cases share one EXPECT_EQ.
    SCOPED_TRACE(c.name);
    try {
      std::rethrow_exception(c.error);
    } catch (const std::exception& error) {
      EXPECT_EQ(CommandLineMessage(error), c.shown);
    }
  }
}

TEST(CommandLineMessageTest, WordsOnlyForNumbersWithoutACode) {
  EXPECT_EQ(ErrnoWords(EBADF), "Bad file descriptor");
  EXPECT_EQ(ErrnoWords(ENXIO), "No such device or address");
  EXPECT_EQ(ErrnoWords(0), "");
  EXPECT_EQ(ErrnoWords(1234), "");
  // These have the program's own codes and messages.
  EXPECT_EQ(ErrnoWords(ENOENT), "");
  EXPECT_EQ(ErrnoWords(ENOSPC), "");
}

}  // namespace
}  // namespace avalanche::cli
