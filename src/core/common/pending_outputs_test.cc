/*
 * Runs PendingOutputs against real files in a temporary directory, and SameFile against pairs of
 * names. The PendingOutputs tests add outputs, append to them, then commit, make a step fail or
 * let the object die, and look at what is left on disk. Listing the whole directory is what
 * catches a leftover temporary file, whose random name cannot be asked for. The test that needs a
 * process-wide file size limit runs in a child process.
 */
#include "core/common/pending_outputs.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#if !defined(_WIN32)
#include <sys/resource.h>
#include <sys/wait.h>
#endif

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/common/errors.h"
#include "core/common/file_io.h"
#include "core/common/platform_files.h"
#include "core/testing/temp_dir.h"

namespace avalanche {
namespace {

namespace fs = std::filesystem;
using testing::InOutCodeOf;
using testing::ModeOf;
using testing::ReadBytes;
using testing::SortedNames;
using testing::TempDir;
using testing::TestDevice;

#if !defined(_WIN32)
// Sets the process's umask for one scope.
class ScopedUmask {
 public:
  // umask returns the mask it replaces, which the destructor puts back. The mask belongs to the
  // whole process, so it also applies to files other threads create meanwhile.
  explicit ScopedUmask(mode_t mask) : saved_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(saved_); }

 private:
  mode_t saved_;
};
#endif

TEST(PendingOutputsTest, NothingAppearsBeforeCommitAndEverythingAtIt) {
  TempDir dir;
  // The old text is longer than the new, so writing over it without truncation would leave a tail
  // for the check to find.
  const std::string kept = dir.Write("kept.txt", "old contents, longer than the new");
  PendingOutputs outputs;
  const int first = outputs.Add(kept);
  const int second = outputs.Add(dir.Path("new.csv"));
  outputs.Append(first, "new ");
  outputs.Append(first, "text");
  outputs.Append(second, "a,b\n");
  EXPECT_EQ(ReadBytes(kept), "old contents, longer than the new");
  EXPECT_FALSE(fs::exists(dir.Path("new.csv")));
  outputs.Commit();
  EXPECT_EQ(ReadBytes(kept), "new text");
  EXPECT_EQ(ReadBytes(dir.Path("new.csv")), "a,b\n");
  EXPECT_EQ(SortedNames(dir.Root()), (std::vector<std::string>{"kept.txt", "new.csv"}));
}

// While the work goes on nothing is on disk: a crash then leaves nothing.
TEST(PendingOutputsTest, TheTemporaryFileIsMadeAtTheFirstAppend) {
  TempDir dir;
  const std::string kept = dir.Write("kept.txt", "old");
  PendingOutputs outputs;
  const int replaced = outputs.Add(kept);
  outputs.Add(dir.Path("empty.txt"));
  EXPECT_EQ(SortedNames(dir.Root()), std::vector<std::string>{"kept.txt"});
  outputs.Append(replaced, "new");
  // A count and not names, as the temporary file's suffix is random. It is the one for kept.txt:
  // empty.txt gets its own only at Commit.
  EXPECT_EQ(SortedNames(dir.Root()).size(), 2u);
  outputs.Commit();
  EXPECT_EQ(ReadBytes(kept), "new");
  // An output given no contents is an empty file.
  EXPECT_TRUE(fs::exists(dir.Path("empty.txt")));
  EXPECT_EQ(ReadBytes(dir.Path("empty.txt")), "");
  EXPECT_EQ(SortedNames(dir.Root()), (std::vector<std::string>{"empty.txt", "kept.txt"}));
}

// Root may write into any folder, so this runs as an ordinary user.
#if !defined(_WIN32)  // a folder's permission bits
TEST(PendingOutputsTest, AFolderThatCannotHoldTheTemporaryIsNamedAtAddAsOrdinaryUser) {
  if (testing::RunningAsRoot()) GTEST_SKIP() << "root writes into read-only folders";
  TempDir dir;
  fs::create_directory(dir.Path("ro"));
  const std::string writable = dir.Write("ro/r.txt", "kept");
  // Read and search but no write, set once r.txt is in place and undone after the loop. The
  // folder's mode does not stop r.txt from being opened for writing, so the refusal comes from the
  // folder check, not from the probe of the file.
  ASSERT_EQ(::chmod(dir.Path("ro").c_str(), 0555), 0);
  const struct {
    std::string path;
    std::string message;
  } cases[] = {
      {writable, "--report " + writable + ": File access denied: the folder " + dir.Path("ro") +
                     " cannot hold the temporary file that replaces r.txt"},
      {dir.Path("ro/new.txt"), "--report " + dir.Path("ro/new.txt") +
                                   ": File access denied: no file may be made in the folder " +
                                   dir.Path("ro")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    PendingOutputs outputs;
    try {
      outputs.Add(c.path, "--report " + c.path);
      ADD_FAILURE() << "accepted";
    } catch (const NamedError& error) {
      EXPECT_EQ(error.what(), c.message);
    }
    // Unlabelled, the failure is the plain code.
    EXPECT_EQ(InOutCodeOf([&] { PendingOutputs().Add(c.path); }), InOutError::kAccessDenied);
  }
  ::chmod(dir.Path("ro").c_str(), 0755);
  EXPECT_EQ(ReadBytes(writable), "kept");
  EXPECT_EQ(SortedNames(dir.Path("ro")), std::vector<std::string>{"r.txt"});
}

#endif

// Two files that outputs replace, which a commit that fails or never comes
// must leave as they were.
class PendingOutputsKeptFilesTest : public ::testing::Test {
 protected:
  void ExpectKept() const {
    EXPECT_EQ(ReadBytes(first), "one");
    EXPECT_EQ(ReadBytes(second), "two");
    EXPECT_EQ(SortedNames(dir.Root()), (std::vector<std::string>{"first.txt", "second.csv"}));
  }

  // Declared first, because the initialisers of first and second write into it.
  TempDir dir;
  const std::string first = dir.Write("first.txt", "one");
  const std::string second = dir.Write("second.csv", "two");
};

TEST_F(PendingOutputsKeptFilesTest, AnOutputNeverCommittedLeavesEveryFileAsItWas) {
  {
    PendingOutputs outputs;
    // Both temporary files exist by the time the third Add throws, so the destructor at the end of
    // the block has something to remove.
    outputs.Append(outputs.Add(first), "replaced");
    outputs.Append(outputs.Add(second), "replaced");
    // The third output fails at once: its directory is missing.
    try {
      outputs.Add(dir.Path("nodir/h.png"), "--heatmap nodir/h.png");
      FAIL() << "a missing directory was accepted";
    } catch (const NamedError& error) {
      EXPECT_STREQ(error.what(), "--heatmap nodir/h.png: File not found");
    }
  }
  ExpectKept();
}

#if !defined(_WIN32)  // devices, FIFOs, links, modes and the file size limit
TEST_F(PendingOutputsKeptFilesTest, FullDeviceFailsTheCommitBeforeAnyFileIsReplaced) {
  PendingOutputs outputs;
  outputs.Append(outputs.Add(first), "replaced");
  outputs.Append(outputs.Add(second), "replaced");
  // In a directory of its own, since ExpectKept allows only the two files in dir.
  const TempDir devices;
  outputs.Append(outputs.Add(TestDevice(devices, "full")), "report");
  // In-place outputs are written before the renames, though this one was added last, so the
  // failure comes while both files are still the old ones.
  EXPECT_EQ(InOutCodeOf([&] { outputs.Commit(); }), InOutError::kDiskFull);
  ExpectKept();
}

TEST(PendingOutputsTest, DevicesAreWrittenInPlaceAndStayDevices) {
  const TempDir devices;
  const std::string null = TestDevice(devices, "null");
  const std::string full = TestDevice(devices, "full");
  PendingOutputs outputs;
  outputs.Append(outputs.Add(null), "report");
  outputs.Commit();
  EXPECT_TRUE(S_ISCHR(ModeOf(null)));
  // A labelled output names itself in the failure.
  PendingOutputs to_full;
  // Add and Append succeed, as the contents only go into memory; the device is first written in
  // Commit.
  to_full.Append(to_full.Add(full, "--report " + full), "report");
  try {
    to_full.Commit();
    FAIL() << full << " took the output";
  } catch (const NamedError& error) {
    EXPECT_EQ(std::string(error.what()), "--report " + full + ": Disk full");
  }
  EXPECT_TRUE(S_ISCHR(ModeOf(full)));
}

TEST(PendingOutputsTest, FifoFeedsItsReaderAndStaysAFifo) {
  TempDir dir;
  const std::string fifo = dir.Path("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::string received;
  // Needs a thread of its own: Commit's open of the FIFO waits for a reader, and the reader sees
  // the end of the data only when Commit closes it.
  std::thread reader([&] { received = ReadBytes(fifo); });
  {
    PendingOutputs outputs;
    outputs.Append(outputs.Add(fifo), std::string(100000, 'x'));  // more than a pipe holds
    outputs.Commit();
  }
  reader.join();
  EXPECT_EQ(received, std::string(100000, 'x'));
  EXPECT_TRUE(S_ISFIFO(ModeOf(fifo)));
  EXPECT_EQ(SortedNames(dir.Root()), std::vector<std::string>{"fifo"});
}

TEST(PendingOutputsTest, SymbolicLinksAreFollowedToTheirTarget) {
  TempDir dir;
  fs::create_directory(dir.Path("sub"));
  const std::string target = dir.Write("sub/target.txt", "old");
  fs::create_symlink("sub/target.txt", dir.Path("link"));
  fs::create_symlink("link", dir.Path("link2"));  // a chain, relative
  // The link exists but its target does not, so Add takes it for a new file at the place the link
  // names.
  fs::create_symlink(dir.Path("sub/new.txt"), dir.Path("dangling"));
  PendingOutputs outputs;
  outputs.Append(outputs.Add(dir.Path("link2")), "new");
  outputs.Append(outputs.Add(dir.Path("dangling")), "created");
  outputs.Commit();
  EXPECT_EQ(ReadBytes(target), "new");
  EXPECT_EQ(ReadBytes(dir.Path("sub/new.txt")), "created");
  // Renaming over a link's own path would have turned it into a regular file.
  for (const char* link : {"link", "link2", "dangling"}) {
    EXPECT_TRUE(fs::is_symlink(dir.Path(link))) << link;
  }
  EXPECT_EQ(SortedNames(dir.Root()),
            (std::vector<std::string>{"dangling", "link", "link2", "sub"}));
}

TEST(PendingOutputsTest, NewFilesFollowTheUmaskAndReplacedOnesKeepTheirMode) {
  TempDir dir;
  const std::string kept = dir.Write("kept.txt", "old");
  // No umask below makes 0604 out of 0666, so this mode can only have come from the old file.
  ASSERT_EQ(::chmod(kept.c_str(), 0604), 0);
  // Expected is 0666 with the umask's bits cleared: 0666 without 027 is 0640.
  const struct {
    mode_t umask;
    mode_t expected;
  } cases[] = {{077, 0600}, {022, 0644}, {027, 0640}, {0, 0666}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.umask);
    // The umask is written in decimal, so 077 gives new63. The names differ, so each round creates
    // a file, while kept.txt is replaced every time.
    const std::string path = dir.Path("new" + std::to_string(c.umask));
    {
      // Must still hold at the Append, where the temporary file is made and the umask applies.
      const ScopedUmask mask(c.umask);
      PendingOutputs outputs;
      outputs.Append(outputs.Add(path), "x");
      outputs.Append(outputs.Add(kept), "y");
      outputs.Commit();
    }
    EXPECT_EQ(ModeOf(path) & 07777, c.expected);
    EXPECT_EQ(ModeOf(kept) & 07777, 0604u);
  }
}

// Past the file size limit the write fails with "Disk full" instead of the
// signal ending the process; checked in a child, whose limit is its own.
TEST(PendingOutputsTest, FileSizeLimitIsDiskFull) {
  TempDir dir;
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child leaves by _exit, so it neither goes on with the test program nor runs the destructor
  // of dir, which the parent still uses.
  if (child == 0) {
    // Soft and hard limit in bytes. Of the 5000 bytes appended at most 1000 fit, so Append fails.
    const struct rlimit limit = {1000, 1000};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    int code = 0;
    {
      // The block ends before the directory is looked at, so the destructor has removed the
      // partial temporary file by then.
      PendingOutputs outputs;
      const int output = outputs.Add(dir.Path("big"));
      code = InOutCodeOf([&] { outputs.Append(output, std::string(5000, 'x')); });
    }
    ::_exit(code == InOutError::kDiskFull && fs::is_empty(dir.Root()) ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

#endif

TEST(PendingOutputsTest, RefusedTargets) {
  TempDir dir;
  EXPECT_EQ(InOutCodeOf([&] { PendingOutputs().Add(""); }), InOutError::kFileNotFound);
  EXPECT_EQ(InOutCodeOf([&] { PendingOutputs().Add(dir.Path("")); }), InOutError::kAccessDenied);
  const std::string plain = dir.Write("plain", "x");
  EXPECT_EQ(InOutCodeOf([&] { PendingOutputs().Add(plain + "/below"); }),
            InOutError::kInvalidFilename);
#if defined(_WIN32)
  EXPECT_EQ(SortedNames(dir.Root()), (std::vector<std::string>{"plain"}));
#else
  fs::create_symlink("loop", dir.Path("loop"));
  // No particular code is asked for: a link to itself has no end, and it is enough that Add
  // refuses it.
  EXPECT_NE(InOutCodeOf([&] { PendingOutputs().Add(dir.Path("loop")); }), 0);
  EXPECT_EQ(SortedNames(dir.Root()), (std::vector<std::string>{"loop", "plain"}));
#endif
}

#if defined(_WIN32)
// Windows's st_ino is always 0: files are told apart by volume and file
// index, names compared as the file system compares them.
TEST(SameFileTest, NamesOfOneFile) {
  TempDir dir;
  const std::string file = dir.Write("f.bin", "x");
  dir.Write("other.bin", "y");
  fs::create_hard_link(platform::Wide(file), platform::Wide(dir.Path("hard")));
  std::string forward_slashes = file;
  std::replace(forward_slashes.begin(), forward_slashes.end(), '\\', '/');
  const struct {
    std::string a, b;
    bool same;
  } cases[] = {
      {file, file, true},
      {file, dir.Path(".\\f.bin"), true},
      {file, dir.Path("F.BIN"), true},
      {file, forward_slashes, true},
      {file, dir.Path("hard"), true},
      {file, dir.Path("other.bin"), false},
      {dir.Path("new.txt"), dir.Path("New.TXT"), true},
      {dir.Path("new.txt"), dir.Path(".\\new.txt"), true},
      {dir.Path("new.txt"), dir.Path("new.csv"), false},
  };
  for (const auto& c : cases) {
    // Asked both ways round, as the answer must not depend on the order.
    EXPECT_EQ(SameFile(c.a, c.b), c.same) << c.a << " " << c.b;
    EXPECT_EQ(SameFile(c.b, c.a), c.same) << c.b << " " << c.a;
  }
}
#else
TEST(SameFileTest, NamesOfOneFile) {
  TempDir dir;
  const std::string file = dir.Write("f.bin", "x");
  dir.Write("other.bin", "y");
  fs::create_symlink("f.bin", dir.Path("link"));
  // A second name for the same inode, so file identity and not the path has to show that the two
  // are one.
  fs::create_hard_link(file, dir.Path("hard"));
  // Ends at a file that does not exist, so only following the link's text can match it with
  // new.txt.
  fs::create_symlink("new.txt", dir.Path("to-new"));
  const std::string cwd_relative = fs::relative(file).string();
  // Existing files match whatever names lead to them. Where nothing exists, ./new.txt still
  // matches new.txt because their folder exists, but with no /nodir to look up only the identical
  // spelling matches.
  const struct {
    std::string a, b;
    bool same;
  } cases[] = {
      {file, file, true},
      {file, dir.Path("./f.bin"), true},
      {file, cwd_relative, true},
      {file, dir.Path("link"), true},
      {file, dir.Path("hard"), true},
      {file, dir.Path("other.bin"), false},
      {dir.Path("new.txt"), dir.Path("sub/../new.txt"), false},  // no sub: not looked into
      {dir.Path("new.txt"), dir.Path("./new.txt"), true},
      {dir.Path("new.txt"), dir.Path("to-new"), true},
      {dir.Path("new.txt"), dir.Path("new.csv"), false},
      {"/nodir/x", "/nodir/x", true},
      {"/nodir/x", "/nodir/./x", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SameFile(c.a, c.b), c.same) << c.a << " " << c.b;
    EXPECT_EQ(SameFile(c.b, c.a), c.same) << c.b << " " << c.a;
  }
}

#endif

}  // namespace
}  // namespace avalanche
