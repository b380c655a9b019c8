// avalanche-cli reading its inputs from pipes, FIFOs and devices, run as a
// user's shell runs it.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "cli/cli_test_support.h"
#include "core/common/random.h"
#include "core/testing/process.h"
#include "core/testing/stream_feed.h"
#include "core/testing/temp_dir.h"

namespace avalanche::cli {
namespace {

namespace fs = std::filesystem;
using avalanche::testing::ProcessResult;
using avalanche::testing::ReadBytes;
using avalanche::testing::RunProcess;
using avalanche::testing::StreamFeed;
using avalanche::testing::TempDir;

// Draws each byte from a generator seeded by the caller, so the same seed and size give the same
// text on every run. The values span 0 to 255, so zero bytes and newlines occur, and the result is
// to be handled by its length.
std::string RandomText(size_t size, uint32_t seed) {
  Generator generator(seed);
  std::string bytes(size, '\0');
  for (auto& byte : bytes) byte = static_cast<char>(generator.Below(256));
  return bytes;
}

// Every whole block and key of the inputs, so that the counts come from the
// lengths read.
const std::vector<std::string> kRun = {"--primitive", "IDEA", "--block-bits", "16",
                                       "--key-bits",  "16",   "--blocks",     "0",
                                       "--keys",      "0",    "--rounds",     "2"};

// Googletest builds a fresh fixture for each test, so every test has its own directory and its own
// copies of the input files.
class CliStreamsTest : public ::testing::Test {
 protected:
  std::string File(const std::string& name) const { return dir_.Path(name); }

  // kRun with --report into the test's directory.
  std::vector<std::string> Settings(const std::string& report) const {
    // Works on a copy of kRun and puts the report under the name given. The reference runs and the
    // stream runs use different names, so their reports can be compared side by side.
    std::vector<std::string> args = kRun;
    args.insert(args.end(), {"--report", File(report)});
    return args;
  }

  // Runs a shell script with the program as $0, then its own arguments and
  // the settings.
  ProcessResult InShell(const std::string& shell, const std::string& script,
                        const std::vector<std::string>& script_args,
                        const std::string& report) const {
    // With -c, a shell takes the first argument after the script as $0 and the rest as $1 onwards.
    // The script can therefore start the program as "$0", find its own paths first and pass the
    // settings on after them.
    std::vector<std::string> args = {"-c", script, AVALANCHE_CLI_PATH};
    args.insert(args.end(), script_args.begin(), script_args.end());
    const auto settings = Settings(report);
    args.insert(args.end(), settings.begin(), settings.end());
    return RunProcess(shell, args);
  }

  // Must stay ahead of the file members below: members are initialized in the order of
  // declaration, and those call dir_.Write.
  TempDir dir_;
  // Longer than a pipe's buffer, and with bytes behind the last whole block.
  const std::string data_ = RandomText(100001, 1);
  // At 16 bits a key, 21 bytes hold 10 keys and one byte over. With the 50000 whole blocks of
  // data_ that makes 500000 pairs.
  const std::string keys_ = RandomText(21, 2);
  // Read as blocks and as keys alike: 3001 bytes give 1500 of either and one byte over.
  const std::string both_ = RandomText(3001, 3);
  const std::string data_file_ = dir_.Write("d.bin", data_);
  const std::string key_file_ = dir_.Write("k.bin", keys_);
  const std::string both_file_ = dir_.Write("both.bin", both_);
};

// Plain files give two reference outputs and reports, one for separate inputs and one for a single
// input in both roles. Every stream case must then match one of them, on standard output and in
// the report file.
TEST_F(CliStreamsTest, StreamsGiveTheReportOfTheirBytesAsFiles) {
  std::vector<std::string> from_files = {"--data", data_file_, "--key-file", key_file_};
  const auto files_settings = Settings("files.txt");
  from_files.insert(from_files.end(), files_settings.begin(), files_settings.end());
  const std::string reference = CliOk(from_files);
  std::vector<std::string> both_files = {"--data", both_file_, "--key-file", both_file_};
  const auto both_settings = Settings("both.txt");
  both_files.insert(both_files.end(), both_settings.begin(), both_settings.end());
  const std::string both_reference = CliOk(both_files);
  // If the two references were equal, a case checked against the wrong one would still pass.
  ASSERT_NE(both_reference, reference);

  const struct {
    const char* name;
    bool one_input;  // one input named as both files
    std::function<ProcessResult(const std::string& report)> run;
  } cases[] = {
      {"process substitution", false,
       [&](const std::string& report) {
         // Process substitution is a bash feature, so this case needs bash itself. "${@:3}" passes
         // on what follows the two paths, and exec puts the program in the shell's place, so the
         // exit code is the program's own.
         return InShell("/bin/bash",
                        R"(exec "$0" --data <(cat "$1") --key-file <(cat "$2") "${@:3}")",
                        {data_file_, key_file_}, report);
       }},
      {"FIFOs", false,
       [&](const std::string& report) {
         // Both feeds are set up before the program starts and finished only after Cli has
         // returned.
         StreamFeed data(File("d.fifo"), data_);
         StreamFeed keys(File("k.fifo"), keys_);
         std::vector<std::string> args = {"--data", data.Path(), "--key-file", keys.Path()};
         const auto settings = Settings(report);
         args.insert(args.end(), settings.begin(), settings.end());
         ProcessResult run = Cli(args);
         EXPECT_TRUE(data.Finish());
         EXPECT_TRUE(keys.Finish());
         return run;
       }},
      {"a FIFO whose writer comes late", false,
       [&](const std::string& report) {
         // Only the keys come late; the data is a plain file, so the time measured below shows
         // that the run waited for the key writer.
         const auto delay = std::chrono::milliseconds(300);
         StreamFeed keys(File("late.fifo"), keys_, delay);
         std::vector<std::string> args = {"--data", data_file_, "--key-file", keys.Path()};
         const auto settings = Settings(report);
         args.insert(args.end(), settings.begin(), settings.end());
         const auto start = std::chrono::steady_clock::now();
         ProcessResult run = Cli(args);
         EXPECT_GE(std::chrono::steady_clock::now() - start, delay);
         EXPECT_TRUE(keys.Finish());
         return run;
       }},
      {"standard input", false,
       [&](const std::string& report) {
         // The two paths are kept in variables and shifted away, which leaves just the settings in
         // "$@". The program is the last command of the pipeline, so the shell exits with its
         // code.
         return InShell(
             "/bin/sh",
             R"(d=$1 k=$2; shift 2; cat "$d" | "$0" --data /dev/stdin --key-file "$k" "$@")",
             {data_file_, key_file_}, report);
       }},
      {"standard input as both", true,
       [&](const std::string& report) {
         // /dev/stdin and /dev/fd/0 are two names of one pipe, whose bytes can be taken from it
         // only once. Both options must still see the whole input, as they do when both name the
         // same file.
         return InShell(
             "/bin/sh",
             R"(b=$1; shift; cat "$b" | "$0" --data /dev/stdin --key-file /dev/fd/0 "$@")",
             {both_file_}, report);
       }},
      {"one FIFO as both", true,
       [&](const std::string& report) {
         StreamFeed both(File("both.fifo"), both_);
         std::vector<std::string> args = {"--data", both.Path(), "--key-file", both.Path()};
         const auto settings = Settings(report);
         args.insert(args.end(), settings.begin(), settings.end());
         ProcessResult run = Cli(args);
         EXPECT_TRUE(both.Finish());
         return run;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case writes the same report name, which is why the file is removed at the end of the
    // round: a case that wrote nothing would otherwise be compared with the report of the one
    // before.
    const ProcessResult run = c.run("streams.txt");
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out, c.one_input ? both_reference : reference);
    EXPECT_EQ(ReadBytes(File("streams.txt")),
              ReadBytes(File(c.one_input ? "both.txt" : "files.txt")));
    fs::remove(File("streams.txt"));
  }
}

// A device that never ends is read only to 2 GiB, holding no more of it than
// the counts take, and refused as a file of 2 GiB is.
TEST_F(CliStreamsTest, StreamsOfTwoGibibytesAreRefusedWithoutBeingHeld) {
  // The endless device stands once for the data and once for the keys, with a good file as the
  // other input, so the message has to name the option at fault.
  const struct {
    std::vector<std::string> inputs;
    std::string message;
  } cases[] = {
      {{"--data", "/dev/zero", "--key-file", key_file_},
       "--data /dev/zero: File too large (2 GiB or more): /dev/zero.\n"},
      {{"--data", data_file_, "--key-file", "/dev/zero"},
       "--key-file /dev/zero: File too large (2 GiB or more): /dev/zero.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    std::vector<std::string> args = c.inputs;
    // Leaves out --blocks and --keys, unlike kRun, whose zeros lift the limits. The default counts
    // thus bound how much of the stream has to be held.
    args.insert(args.end(), {"--primitive", "IDEA", "--block-bits", "16", "--key-bits", "16",
                             "--report", File("r.txt")});
    const ProcessResult run = Cli(args);
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, c.message);
    // 256 MiB is an eighth of the 2 GiB read, so a run that kept the stream in memory would exceed
    // it.
    EXPECT_LT(run.peak_memory_kib, 256 * 1024);
    EXPECT_FALSE(fs::exists(File("r.txt")));
  }
}

}  // namespace
}  // namespace avalanche::cli
