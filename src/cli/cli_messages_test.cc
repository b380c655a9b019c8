// avalanche-cli's failure messages for the system's error numbers, run as a
// user's shell runs it: links in a loop, a socket, a closed or broken
// standard output.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "cli/cli_test_support.h"
#include "core/testing/process.h"
#include "core/testing/temp_dir.h"

namespace avalanche::cli {
namespace {

namespace fs = std::filesystem;
using avalanche::testing::ProcessResult;
using avalanche::testing::RunProcess;
using avalanche::testing::SortedNames;
using avalanche::testing::TempDir;

// Runs the program with standard output a pipe that no one reads any more,
// and SIGPIPE ignored as some parents leave it, so that the write fails.
ProcessResult CliIntoABrokenPipe(const std::vector<std::string>& args) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) ADD_FAILURE() << "pipe failed";
  ::close(ends[0]);
  ::fcntl(ends[1], F_SETFD, 0);  // for the shell to take as standard output
  const std::string fd = std::to_string(ends[1]);
  std::vector<std::string> shell_args = {
      "-c", "trap '' PIPE; exec >&" + fd + " " + fd + ">&-; exec \"$0\" \"$@\"",
      AVALANCHE_CLI_PATH};
  shell_args.insert(shell_args.end(), args.begin(), args.end());
  ProcessResult run = RunProcess("/bin/bash", shell_args);
  ::close(ends[1]);
  return run;
}

// A listening Unix socket at path, which open() refuses with ENXIO.
class SocketFile {
 public:
  explicit SocketFile(const std::string& path) : fd_(::socket(AF_UNIX, SOCK_STREAM, 0)) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  }
  ~SocketFile() { ::close(fd_); }
  SocketFile(const SocketFile&) = delete;
  SocketFile& operator=(const SocketFile&) = delete;

 private:
  int fd_;
};

TEST(CliMessagesTest, SystemErrorNumbersAreSaidInWords) {
  const TempDir dir;
  const std::string data = dir.Write("d.bin", std::string(64, 'd'));
  const std::string keys = dir.Write("k.bin", std::string(32, 'k'));
  const std::string loop = dir.Path("loop");
  fs::create_symlink("loop", loop);
  const std::string socket = dir.Path("socket");
  const SocketFile listening(socket);
  const std::string report = dir.Path("r.txt");

  enum class Output { kPipe, kClosed, kBrokenPipe, kInputClosed };
  const struct {
    std::vector<std::string> args;
    Output output;
    std::string message;
  } cases[] = {
      {{"--data", loop, "--key-file", keys, "--report", report},
       Output::kPipe,
       "--data " + loop + ": Too many levels of symbolic links (I/O error 40).\n"},
      {{"--data", data, "--key-file", socket, "--report", report},
       Output::kPipe,
       "--key-file " + socket + ": No such device or address (I/O error 6).\n"},
      {{"--report", loop},
       Output::kPipe,
       "--report " + loop + ": Too many levels of symbolic links (I/O error 40).\n"},
      // A closed standard output is no number for an output file to take.
      {{"--report", report},
       Output::kClosed,
       "standard output: Bad file descriptor (I/O error 9).\n"},
      {{"--report", report}, Output::kBrokenPipe, "standard output: Broken pipe (I/O error 32).\n"},
      // Nor a closed standard input for an input file: /dev/stdin is no
      // other name of the data file.
      {{"--data", data, "--key-file", "/dev/stdin", "--report", report},
       Output::kInputClosed,
       "--key-file /dev/stdin: Range check error.\n"},
      {{"--help"}, Output::kBrokenPipe, "standard output: Broken pipe (I/O error 32).\n"},
      // A message of the program's own stays as it is.
      {{"--data", dir.Path("missing"), "--key-file", keys, "--report", report},
       Output::kPipe,
       "--data " + dir.Path("missing") + ": File not found.\n"},
  };
  const auto before = SortedNames(dir.Root());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    std::vector<std::string> args = {"--primitive", "GOST", "--blocks", "4", "--keys", "1"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const ProcessResult run = c.output == Output::kPipe          ? Cli(args)
                              : c.output == Output::kClosed      ? CliInShell(">&-", args)
                              : c.output == Output::kInputClosed ? CliInShell("<&-", args)
                                                                 : CliIntoABrokenPipe(args);
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, c.message);
    EXPECT_EQ(SortedNames(dir.Root()), before);
  }
}

}  // namespace
}  // namespace avalanche::cli
