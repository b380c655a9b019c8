#include "core/common/errors.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace avalanche {
namespace {

TEST(ErrorsTest, InOutMessagesByCode) {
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
  EXPECT_EQ(InOutCodeFromErrno(EIO), EIO);
}

TEST(ErrorsTest, DisplayAddsFullStopOnlyAfterCharactersSortingAfterIt) {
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

}  // namespace
}  // namespace avalanche
