#include "core/common/file_io.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <vector>

#include "core/common/errors.h"
#include "core/testing/temp_dir.h"

namespace avalanche {
namespace {

using testing::InOutCodeOf;
using testing::ReadBytes;
using testing::TempDir;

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
  EXPECT_EQ(InOutCodeOf([&] { InputFile{plain + "/below"}; }), InOutError::kInvalidFilename);
}

TEST(InputFileTest, ReadOnlyFileOpens) {
  TempDir dir;
  const std::string path = dir.Write("ro", "abc");
  ::chmod(path.c_str(), 0444);
  EXPECT_EQ(InputFile(path).Size(), 3);
}

TEST(InputFileTest, FilesOfTwoGibibytesOrMoreAreRefused) {
  TempDir dir;
  const std::string path = dir.Write("huge", "");
  std::filesystem::resize_file(path, std::uintmax_t{1} << 31);  // sparse: no disk used
  const InputFile file(path);
  EXPECT_THROW(file.Size(), FileTooLargeError);
  std::filesystem::resize_file(path, (std::uintmax_t{1} << 31) - 1);
  EXPECT_EQ(file.Size(), INT32_MAX);
}

TEST(WriteFileReplacingTest, CreatesAndReplacesLeavingNoTemporaryBehind) {
  TempDir dir;
  const std::string path = dir.Path("out.txt");
  WriteFileReplacing(path, "first, longer content");
  WriteFileReplacing(path, "second");
  EXPECT_EQ(ReadBytes(path), "second");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Root()),
                          std::filesystem::directory_iterator()),
            1);
}

TEST(WriteFileReplacingTest, RefusedTargetsKeepWhatTheyHeldAsOrdinaryUser) {
  TempDir dir;
  EXPECT_EQ(InOutCodeOf([&] { WriteFileReplacing(dir.Path(""), "x"); }), InOutError::kAccessDenied);
  EXPECT_EQ(InOutCodeOf([&] { WriteFileReplacing(dir.Path("no/such/dir"), "x"); }),
            InOutError::kFileNotFound);
  if (testing::RunningAsRoot()) GTEST_SKIP() << "root may write read-only files";
  const std::string path = dir.Write("ro.txt", "kept");
  ::chmod(path.c_str(), 0444);
  EXPECT_EQ(InOutCodeOf([&] { WriteFileReplacing(path, "new"); }), InOutError::kAccessDenied);
  EXPECT_EQ(ReadBytes(path), "kept");
}

TEST(ReadWholeFileTest, ReadsOrNamesTheFile) {
  TempDir dir;
  EXPECT_EQ(ReadWholeFile(dir.Write("f", std::string_view("a\0b", 3))), std::string("a\0b", 3));
  try {
    ReadWholeFile(dir.Path("missing"));
    FAIL();
  } catch (const FileOpenError& error) {
    EXPECT_EQ(std::string(error.what()), "Cannot open file " + dir.Path("missing"));
  }
}

}  // namespace
}  // namespace avalanche
