/*
 * Runs the file functions on real files and, outside Windows, on pipes and /dev/zero. Failures are
 * told apart by InOutError code through InOutCodeOf, or by exception type where there is a class
 * for them. In the stream tests a StreamFeed supplies known bytes while the InputFile constructor
 * drains them; Numbered makes the content and Prefix reads it back. The remaining tests cover
 * replacing a file, finding its folder and reading it whole.
 */
#include "core/common/file_io.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <vector>

#include "core/common/errors.h"
#if !defined(_WIN32)
#include "core/testing/stream_feed.h"
#endif
#include "core/testing/temp_dir.h"

namespace avalanche {
namespace {

using testing::InOutCodeOf;
using testing::ReadBytes;
using testing::TempDir;

// Asking for fewer bytes than the file holds, 4 of 5, is fine; asking for 6 is an error rather
// than a short read.
TEST(InputFileTest, ReadsSizeAndBytes) {
  TempDir dir;
  const std::string path = dir.Write("data", std::string_view("\x01\x02\x03\x04\x05", 5));
  const InputFile file(path);
  EXPECT_EQ(file.Size(), 5);
  std::vector<uint8_t> bytes(4);
  file.ReadFromStart(bytes);
  EXPECT_EQ(bytes, (std::vector<uint8_t>{1, 2, 3, 4}));
  std::vector<uint8_t> too_many(6);
  EXPECT_EQ(InOutCodeOf([&] { file.ReadFromStart(too_many); }), InOutError::kReadBeyondEnd);
}

TEST(InputFileTest, OpenFailuresCarryTheirCodes) {
  TempDir dir;
  const std::string plain = dir.Write("plain", "x");
  EXPECT_EQ(InOutCodeOf([&] { InputFile{dir.Path("missing")}; }), InOutError::kFileNotFound);
  EXPECT_EQ(InOutCodeOf([&] { InputFile{""}; }), InOutError::kFileNotFound);
  EXPECT_EQ(InOutCodeOf([&] { InputFile{dir.Path("")}; }),
            InOutError::kAccessDenied);  // a directory
  // A regular file used as a folder gives ENOTDIR on POSIX, which has to stay distinct from a
  // missing name.
  EXPECT_EQ(InOutCodeOf([&] { InputFile{plain + "/below"}; }), InOutError::kInvalidFilename);
}

TEST(InputFileTest, ReadOnlyFileOpens) {
  TempDir dir;
  const std::string path = dir.Write("ro", "abc");
  ::chmod(path.c_str(), 0444);
  // Mode 0444 would stop an ordinary user's open if it also asked for write access.
  EXPECT_EQ(InputFile(path).Size(), 3);
}

TEST(InputFileTest, FilesOfTwoGibibytesOrMoreAreRefused) {
  TempDir dir;
  const std::string path = dir.Write("huge", "");
  std::filesystem::resize_file(path, std::uintmax_t{1} << 31);  // sparse: no disk used
  const InputFile file(path);
  // Opening succeeds and only Size refuses. The same object accepts the file once it is one byte
  // shorter, which shows that the size is not remembered from the open.
  EXPECT_THROW(file.Size(), FileTooLargeError);
  std::filesystem::resize_file(path, (std::uintmax_t{1} << 31) - 1);
  EXPECT_EQ(file.Size(), INT32_MAX);
}

#if !defined(_WIN32)  // pipes and /dev/zero
// Bytes that differ from their neighbours, so that a piece read twice or
// out of place shows.
std::string Numbered(size_t size) {
  std::string bytes(size, '\0');
  // i * 7 alone repeats every 256 bytes, so whole pieces would look alike; i / 251 shifts the
  // pattern. Byte 0 is 0, but the byte at 1 MiB is 4177 & 0xFF = 81.
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
  return bytes;
}

// Reads into a fresh buffer from byte 0; what ReadFromStart throws passes through to the test.
std::string Prefix(const InputFile& file, size_t size) {
  std::vector<uint8_t> bytes(size);
  file.ReadFromStart(bytes);
  return {bytes.begin(), bytes.end()};
}

TEST(InputFileTest, StreamCountsAsAFileOfTheLengthRead) {
  // Longer than a pipe's buffer and than the pieces it is kept in.
  constexpr size_t kLength = (size_t{2} << 20) + 3;
  const std::string bytes = Numbered(kLength);
  const int64_t piece = int64_t{1} << 20;
  // Keeps nothing, part of a piece, exactly one piece, one byte of a second, the whole stream, and
  // the default limit. The length is 2097155, so the last two cases fill two pieces and put 3
  // bytes in a third.
  for (const int64_t kept :
       {int64_t{0}, int64_t{5}, piece, piece + 1, int64_t{kLength}, kMaxInputBytes}) {
    SCOPED_TRACE(kept);
    testing::StreamFeed feed(bytes);
    const InputFile file(feed.Path(), kept);
    ASSERT_TRUE(feed.Finish());  // read to its end when opened
    EXPECT_EQ(file.Size(), static_cast<int32_t>(kLength));
    const auto held = static_cast<size_t>(std::min<int64_t>(kept, kLength));
    EXPECT_EQ(Prefix(file, held), bytes.substr(0, held));
    // A second read from the start shows that the first did not use up the kept bytes.
    EXPECT_EQ(Prefix(file, held / 2), bytes.substr(0, held / 2));
    // Left out when everything is kept, because one byte more would then lie past the end of the
    // stream, which is the other error checked below.
    if (held < kLength) {
      EXPECT_THROW(Prefix(file, held + 1), RangeError);
    }
    EXPECT_EQ(InOutCodeOf([&] { Prefix(file, kLength + 1); }), InOutError::kReadBeyondEnd);
  }
  testing::StreamFeed empty{std::string()};
  // No bytes at all is a valid stream of size 0, not a failure.
  EXPECT_EQ(InputFile(empty.Path()).Size(), 0);
}

TEST(InputFileTest, StreamsOfTwoGibibytesOrMoreAreRefusedWhenLookedAt) {
  {
    testing::StreamFeed largest(testing::StreamFeed::Zeros{kMaxInputBytes});
    // Keeping 4 bytes lets the full 2 GiB - 1 pass through without being held in memory.
    const InputFile file(largest.Path(), 4);
    EXPECT_EQ(file.Size(), INT32_MAX);
    EXPECT_EQ(Prefix(file, 4), std::string(4, '\0'));
  }
  {
    testing::StreamFeed too_long(testing::StreamFeed::Zeros{kMaxInputBytes + 1});
    const InputFile file(too_long.Path(), 4);
    EXPECT_THROW(file.Size(), FileTooLargeError);
    // These 4 bytes were read and kept, yet the stored failure is thrown before any are copied.
    EXPECT_THROW(Prefix(file, 4), FileTooLargeError);
  }
  // A device that never ends.
  const InputFile zeros("/dev/zero", 16);
  // Getting this far shows that the constructor stopped by itself on an endless device, one byte
  // past the largest size.
  try {
    zeros.Size();
    FAIL();
  } catch (const FileTooLargeError& error) {
    EXPECT_STREQ(error.what(), "File too large (2 GiB or more): /dev/zero");
  }
}

#endif

TEST(WriteFileReplacingTest, CreatesAndReplacesLeavingNoTemporaryBehind) {
  TempDir dir;
  const std::string path = dir.Path("out.txt");
  // The first content is the longer one, so overwriting in place without cutting the file would
  // leave a tail after "second".
  WriteFileReplacing(path, "first, longer content");
  WriteFileReplacing(path, "second");
  EXPECT_EQ(ReadBytes(path), "second");
  // One entry in the directory is the output itself; a temporary file left behind would make it
  // two.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Root()),
                          std::filesystem::directory_iterator()),
            1);
}

TEST(WriteFileReplacingTest, RefusedTargetsKeepWhatTheyHeldAsOrdinaryUser) {
  TempDir dir;
  EXPECT_EQ(InOutCodeOf([&] { WriteFileReplacing(dir.Path(""), "x"); }), InOutError::kAccessDenied);
  EXPECT_EQ(InOutCodeOf([&] { WriteFileReplacing(dir.Path("no/such/dir"), "x"); }),
            InOutError::kFileNotFound);
  // The two refusals above hold for root as well, so only the read-only case is skipped.
  if (testing::RunningAsRoot()) GTEST_SKIP() << "root may write read-only files";
  const std::string path = dir.Write("ro.txt", "kept");
  ::chmod(path.c_str(), 0444);
  EXPECT_EQ(InOutCodeOf([&] { WriteFileReplacing(path, "new"); }), InOutError::kAccessDenied);
  EXPECT_EQ(ReadBytes(path), "kept");
}

// The folder that gets the temporary file beside an output: on Windows both
// separators count and a drive's root or current folder stays on its drive.
TEST(DirectoryOfTest, TheFolderOfEachSpelling) {
  struct Case {
    std::string path, folder;
  };
  // These give the same folder on every platform; the second list holds spellings whose answer
  // depends on it.
  const Case everywhere[] = {
      {"out.txt", "."},
      {"/out.txt", "/"},
      {"a/out.txt", "a"},
      {"/x/y/out.txt", "/x/y"},
  };
#if defined(_WIN32)
  const Case here[] = {
      {"C:\\out.txt", "C:\\"},  {"C:/out.txt", "C:/"},
      {"C:out.txt", "C:"},      {"C:\\x\\out.txt", "C:\\x"},
      {"x\\y/out.txt", "x\\y"}, {"\\\\server\\share\\out.txt", "\\\\server\\share"},
  };
#else
  const Case here[] = {
      {"a\\out.txt", "."},  // a backslash is part of a POSIX name
  };
#endif
  for (const auto& c : everywhere) EXPECT_EQ(DirectoryOf(c.path), c.folder) << c.path;
  for (const auto& c : here) EXPECT_EQ(DirectoryOf(c.path), c.folder) << c.path;
}

TEST(ReadWholeFileTest, ReadsOrNamesTheFile) {
  TempDir dir;
  // The length is given because a plain literal would stop at the zero byte, and the reader has to
  // carry on past it.
  EXPECT_EQ(ReadWholeFile(dir.Write("f", std::string_view("a\0b", 3))), std::string("a\0b", 3));
  try {
    ReadWholeFile(dir.Path("missing"));
    FAIL();
  } catch (const FileOpenError& error) {
    // The message has to name the path that was asked for, not just report a failure.
    EXPECT_EQ(std::string(error.what()), "Cannot open file " + dir.Path("missing"));
  }
}

}  // namespace
}  // namespace avalanche
