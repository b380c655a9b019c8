/*
 * Checks the texts and codes of the failures, mostly through tables of inputs and expected
 * results. The tests follow an error from the errno through its code to the message, then through
 * NamedError, which puts a name in front, and DisplayMessage, which ends it. Memory sizes are
 * tested at the points where rounding changes the unit.
 */
#include "core/common/errors.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace avalanche {
namespace {

TEST(ErrorsTest, InOutMessagesByCode) {
  // 32 stands for the codes without a text of their own, which fall back to the number.
  const struct {
    int code;
    const char* message;
  } cases[] = {
      {2, "File not found"},
      {3, "Invalid filename"},
      {4, "Too many open files"},
      {5, "File access denied"},
      {100, "Read beyond end of file"},
      {101, "Disk full"},
      {106, "Invalid numeric input"},
      {32, "I/O error 32"},
  };
  for (const auto& c : cases) {
    const InOutError error(c.code);
    // EXPECT_STREQ compares the characters; EXPECT_EQ on two C strings would compare the pointers.
    EXPECT_STREQ(error.what(), c.message);
    EXPECT_EQ(error.Code(), c.code);
  }
}

TEST(ErrorsTest, ErrnoMapsToTheCodesUsersKnow) {
  EXPECT_EQ(InOutCodeFromErrno(ENOENT), InOutError::kFileNotFound);
  EXPECT_EQ(InOutCodeFromErrno(ENOTDIR), InOutError::kInvalidFilename);
  EXPECT_EQ(InOutCodeFromErrno(EMFILE), InOutError::kTooManyOpenFiles);
  EXPECT_EQ(InOutCodeFromErrno(EACCES), InOutError::kAccessDenied);
  EXPECT_EQ(InOutCodeFromErrno(EISDIR), InOutError::kAccessDenied);
  EXPECT_EQ(InOutCodeFromErrno(ENOSPC), InOutError::kDiskFull);
  // EIO has no code of its own and comes back unchanged.
  EXPECT_EQ(InOutCodeFromErrno(EIO), EIO);
}

// ELOOP's number is the C run-time's own.
#if defined(_WIN32)
constexpr int kLoop = 114;
constexpr const char* kLoopMessage = "I/O error 114";
#else
constexpr int kLoop = 40;
constexpr const char* kLoopMessage = "I/O error 40";
#endif

// The messages stay the system's; what the code merely passes on is kept
// apart, so that EIO (5) is not taken for the code 5.
TEST(ErrorsTest, ErrnoWithoutACodeIsKeptBesideTheMessage) {
  // The EIO and EACCES rows agree in code and message and differ only in the errno kept beside
  // them. The last two rows use the public constructor, which keeps 40 as an errno because it has
  // no message, but not 100, which has one.
  const struct {
    InOutError error;
    int code;
    int unmapped_errno;
    const char* message;
  } cases[] = {
      {InOutError::FromErrno(ELOOP), kLoop, ELOOP, kLoopMessage},
      {InOutError::FromErrno(EPIPE), 32, EPIPE, "I/O error 32"},
      {InOutError::FromErrno(EIO), 5, EIO, "File access denied"},
      {InOutError::FromErrno(EACCES), 5, 0, "File access denied"},
      {InOutError::FromErrno(ENOENT), 2, 0, "File not found"},
      {InOutError::FromErrno(ENOSPC), 101, 0, "Disk full"},
      {InOutError(40), 40, 40, "I/O error 40"},
      {InOutError(InOutError::kReadBeyondEnd), 100, 0, "Read beyond end of file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(c.error.Code(), c.code);
    EXPECT_EQ(c.error.UnmappedErrno(), c.unmapped_errno);
    EXPECT_STREQ(c.error.what(), c.message);
  }
}

TEST(ErrorsTest, NamedErrorKeepsTheNameAndAnInOutCause) {
  const NamedError loop("--data /x/loop", InOutError::FromErrno(ELOOP));
  EXPECT_EQ(loop.what(), "--data /x/loop: I/O error " + std::to_string(ELOOP));
  EXPECT_EQ(loop.Name(), "--data /x/loop");
  // ASSERT ends the test on a null pointer, which the next line would otherwise dereference.
  ASSERT_NE(loop.InOutCause(), nullptr);
  // The InOutError passed in was a temporary and is gone by now, so this reads the copy held by
  // the NamedError.
  EXPECT_EQ(loop.InOutCause()->UnmappedErrno(), ELOOP);
  const NamedError range("--key-file k", RangeError());
  EXPECT_STREQ(range.what(), "--key-file k: Range check error");
  // A cause of another type leaves its message in what() but no InOutCause.
  EXPECT_EQ(range.InOutCause(), nullptr);
}

TEST(ErrorsTest, DisplayAddsFullStopOnlyAfterCharactersSortingAfterIt) {
  // '!' and the space sort before the full stop, and the full stop does not sort after itself, so
  // those messages stay as they are. The Cyrillic word ends in the byte 0xB0, which counts as
  // later only when read as unsigned.
  const struct {
    const char* message;
    const char* shown;
  } cases[] = {
      {"Range check error", "Range check error."},
      {"I/O error 32", "I/O error 32."},
      {"Cannot open file /tmp/out.txt", "Cannot open file /tmp/out.txt."},
      {"Done.", "Done."},
      {"Why!", "Why!"},
      {"trailing ", "trailing "},
      {"", ""},
      {"Ошибка", "Ошибка."},
  };
  for (const auto& c : cases) EXPECT_EQ(DisplayMessage(c.message), c.shown) << c.message;
  EXPECT_EQ(DisplayMessage(IntOverflowError().what()), "Integer overflow.");
  EXPECT_EQ(DisplayMessage(OutOfMemoryError().what()), "Out of memory.");
}

TEST(ErrorsTest, MemorySizesInTheLargestUnitTheRoundedFigureReaches) {
  // Each size is shown rounded up and down. 612'345'678 bytes are 6123 full tenths of a megabyte
  // and a remainder, hence 612.4 and 612.3; an exact 2'000'000'000 gives the same text both ways.
  // In the rows for 999'001 and 999'950'000, rounding up also moves the figure to the next unit.
  const struct {
    uint64_t bytes;
    const char* up;
    const char* down;
  } cases[] = {
      {0, "0 kB", "0 kB"},
      {1, "1 kB", "0 kB"},
      {999'000, "999 kB", "999 kB"},
      {999'001, "1.0 MB", "999 kB"},
      {612'345'678, "612.4 MB", "612.3 MB"},
      {999'950'000, "1.0 GB", "999.9 MB"},
      {2'000'000'000, "2.0 GB", "2.0 GB"},
      {18'411'720'000, "18.5 GB", "18.4 GB"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MemorySizeText(c.bytes, true), c.up) << c.bytes;
    EXPECT_EQ(MemorySizeText(c.bytes, false), c.down) << c.bytes;
  }
  // 3'150'000'000 bytes are 31.5 tenths of a gigabyte, shown as 3.2, and 2'099'000'000 are 20.99,
  // shown as 2.0. The full stop comes from DisplayMessage; the bare what() below has none.
  EXPECT_EQ(DisplayMessage(NotEnoughMemoryError(3'150'000'000, 2'099'000'000,
                                                NotEnoughMemoryError::Room::kMachine)
                               .what()),
            "Not enough memory: the run needs 3.2 GB, the machine has 2.0 GB.");
  EXPECT_STREQ(
      NotEnoughMemoryError(612'345'678, 400'000'000, NotEnoughMemoryError::Room::kProcessLimit)
          .what(),
      "Not enough memory: the run needs 612.4 MB, the process may use 400.0 MB");
}

}  // namespace
}  // namespace avalanche
