// avalanche-cli's output files and standard output, run as a user would: real
// devices, FIFOs, links, umask, file size limits and signals.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "cli/cli_test_support.h"
#include "core/testing/process.h"
#include "core/testing/temp_dir.h"

extern char** environ;

namespace avalanche::cli {
namespace {

namespace fs = std::filesystem;
using avalanche::testing::ModeOf;
using avalanche::testing::ProcessResult;
using avalanche::testing::ReadBytes;
using avalanche::testing::SortedNames;
using avalanche::testing::TempDir;
using avalanche::testing::TestDevice;

const std::vector<std::string> kSmallRun = {"--primitive", "GOST", "--blocks", "10", "--keys", "2"};

std::vector<std::string> With(std::vector<std::string> args) {
  args.insert(args.end(), kSmallRun.begin(), kSmallRun.end());
  return args;
}

class CliOutputsTest : public ::testing::Test {
 protected:
  std::string File(const std::string& name) const { return dir_.Path(name); }
  std::string Write(const std::string& name, const std::string& bytes) const {
    return dir_.Write(name, bytes);
  }

  TempDir dir_;
};

TEST_F(CliOutputsTest, OutputNamingAnInputOrAnotherOutputIsAUsageError) {
  const std::string data = Write("d.data", std::string(40, 'd'));
  const std::string keys = Write("d.keys", std::string(8, 'k'));
  fs::create_symlink("d.keys", File("keys-link.csv"));
  fs::create_hard_link(data, File("data-hard"));
  const std::vector<std::string> load = {"--data", data, "--key-file", keys};
  const auto loading = [&](std::vector<std::string> args) {
    args.insert(args.end(), load.begin(), load.end());
    return args;
  };
  const struct {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {loading({"--report", data}),
       "--report " + data + " names the same file as --data " + data + ", which is only read"},
      {loading({"--save-inputs", File("d")}),
       "--save-inputs " + data + " names the same file as --data " + data},
      {loading({"--matrices", File("keys-link.csv")}),
       "--matrices " + File("keys-link.csv") + " names the same file as --key-file " + keys},
      {loading({"--report", File("data-hard")}), "names the same file as --data " + data},
      {{"--report", File("x.csv"), "--matrices", File("x.csv")},
       "--report " + File("x.csv") + " and --matrices " + File("x.csv") + " name the same file"},
      {{"--rounds", "1-2", "--heatmap", File("x.png"), "--plot", File("./x.png")},
       "--heatmap " + File("x.png") + " and --plot " + File("./x.png") + " name the same file"},
  };
  const auto before = SortedNames(dir_.Root());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    const ProcessResult outcome = Cli(With(c.args));
    EXPECT_EQ(outcome.exit_code, 2);
    EXPECT_EQ(outcome.out, "");
    EXPECT_NE(outcome.err.find(c.message), std::string::npos) << outcome.err;
    EXPECT_EQ(ReadBytes(data), std::string(40, 'd'));
    EXPECT_EQ(ReadBytes(keys), std::string(8, 'k'));
    EXPECT_EQ(SortedNames(dir_.Root()), before);
  }
}

TEST_F(CliOutputsTest, DevicesFifosAndLinksAreWrittenNotReplaced) {
  const ProcessResult reference = Cli(With({"--report", File("plain.txt")}));
  ASSERT_EQ(reference.exit_code, 0) << reference.err;
  const std::string report = ReadBytes(File("plain.txt"));

  const TempDir devices;
  const std::string null = TestDevice(devices, "null");
  const ProcessResult to_null = Cli(With({"--report", null}));
  EXPECT_EQ(to_null.exit_code, 0) << to_null.err;
  EXPECT_EQ(to_null.out, reference.out);
  EXPECT_TRUE(S_ISCHR(ModeOf(null)));

  const std::string full = TestDevice(devices, "full");
  const ProcessResult to_full = Cli(With({"--report", full}));
  EXPECT_EQ(to_full.exit_code, 1);
  EXPECT_EQ(to_full.err, "--report " + full + ": Disk full.\n");
  EXPECT_TRUE(S_ISCHR(ModeOf(full)));

  const std::string fifo = File("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::string received;
  std::thread reader([&] { received = ReadBytes(fifo); });
  const ProcessResult to_fifo = Cli(With({"--report", fifo}));
  reader.join();
  EXPECT_EQ(to_fifo.exit_code, 0) << to_fifo.err;
  EXPECT_EQ(received, report);
  EXPECT_TRUE(S_ISFIFO(ModeOf(fifo)));

  fs::create_directory(File("sub"));
  const std::string target = Write("sub/target.txt", "old");
  fs::create_symlink("sub/target.txt", File("link"));
  const ProcessResult to_link = Cli(With({"--report", File("link")}));
  EXPECT_EQ(to_link.exit_code, 0) << to_link.err;
  EXPECT_TRUE(fs::is_symlink(File("link")));
  EXPECT_EQ(ReadBytes(target), report);
  EXPECT_EQ(SortedNames(dir_.Root()),
            (std::vector<std::string>{"fifo", "link", "plain.txt", "sub"}));
  EXPECT_EQ(SortedNames(File("sub")), std::vector<std::string>{"target.txt"});
}

// One output that fails, whenever it fails, leaves every other as it was.
TEST_F(CliOutputsTest, AFailedRunPutsNoOutputInPlace) {
  const TempDir devices;
  const std::string full = TestDevice(devices, "full");
  const struct {
    std::vector<std::string> failing;
    std::string message;
  } cases[] = {
      {{"--heatmap", "/nodir/h.png"}, "--heatmap /nodir/h.png: File not found.\n"},
      {{"--report", full}, "--report " + full + ": Disk full.\n"},
      {{"--heatmap", File("full.png")}, "--heatmap " + File("full.png") + ": Disk full.\n"},
  };
  fs::create_symlink(full, File("full.png"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    const std::string kept_csv = Write("keep.csv", "old matrices");
    const std::string kept_png = Write("keep.png", "old picture");
    std::vector<std::string> args = {"--matrices", kept_csv, "--save-inputs", File("sets")};
    if (c.failing[0] != "--heatmap") args.insert(args.end(), {"--heatmap", kept_png});
    args.insert(args.end(), c.failing.begin(), c.failing.end());
    const ProcessResult outcome = Cli(With(args));
    EXPECT_EQ(outcome.exit_code, 1);
    EXPECT_EQ(outcome.err, c.message);
    EXPECT_EQ(ReadBytes(kept_csv), "old matrices");
    EXPECT_EQ(ReadBytes(kept_png), "old picture");
    EXPECT_EQ(SortedNames(dir_.Root()),
              (std::vector<std::string>{"full.png", "keep.csv", "keep.png"}));
  }
}

TEST_F(CliOutputsTest, StandardOutputFailuresAreFailures) {
  const std::vector<std::string> runs[] = {
      {},
      {"--rounds", "1-128"},
      {"--json"},
      {"--rounds", "1-3", "--json", "--ideal"},
  };
  for (const auto& run : runs) {
    SCOPED_TRACE(::testing::PrintToString(run));
    auto args = With(run);
    args.insert(args.end(), {"--report", File("r.txt")});
    const ProcessResult outcome = CliInShell(">/dev/full", args);
    EXPECT_EQ(outcome.exit_code, 1);
    EXPECT_EQ(outcome.err, "standard output: Disk full.\n");
    // Standard output is one of the run's outputs: the file stays unmade.
    EXPECT_TRUE(fs::is_empty(dir_.Root()));
  }
  const ProcessResult help = CliInShell(">/dev/full", {"--help"});
  EXPECT_EQ(help.exit_code, 1);
  EXPECT_EQ(help.err, "standard output: Disk full.\n");
}

TEST_F(CliOutputsTest, NewFilesFollowTheUmaskAndReplacedOnesKeepTheirMode) {
  const std::string kept = Write("kept.txt", "old");
  ASSERT_EQ(::chmod(kept.c_str(), 0640), 0);
  const struct {
    const char* umask;
    mode_t expected;
  } cases[] = {{"077", 0600}, {"022", 0644}, {"002", 0664}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.umask);
    const std::string prefix = File(std::string("sets") + c.umask);
    const ProcessResult outcome = CliInShell(
        std::string("umask ") + c.umask + ";",
        With({"--report", kept, "--save-inputs", prefix, "--matrices", prefix + ".csv"}));
    ASSERT_EQ(outcome.exit_code, 0) << outcome.err;
    for (const char* extension : {".data", ".keys", ".csv"}) {
      EXPECT_EQ(ModeOf(prefix + extension) & 07777, c.expected) << extension;
    }
    EXPECT_EQ(ModeOf(kept) & 07777, 0640u);
    EXPECT_NE(ReadBytes(kept), "old");
  }
}

TEST_F(CliOutputsTest, FileSizeLimitEndsTheRunWithAMessage) {
  // 2000 blocks of "Serpent(full)" are 32,000 bytes; the limit 8 blocks of
  // 512 bytes (sh counts in those).
  const ProcessResult outcome = CliInShell(
      "ulimit -f 8;", {"--blocks", "2000", "--save-inputs", File("sets"), "--report", File("r")});
  EXPECT_EQ(outcome.exit_code, 1);
  EXPECT_EQ(outcome.err, "--save-inputs " + File("sets.data") + ": Disk full.\n");
  EXPECT_TRUE(fs::is_empty(dir_.Root()));
}

TEST_F(CliOutputsTest, SignalDuringTheRunLeavesNoTemporaryFile) {
  for (const int signal_number : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal_number);
    const std::vector<std::string> args = {
        AVALANCHE_CLI_PATH, "--blocks",   "200000",     "--keys",      "10",
        "--threads",        "1",          "--report",   File("r.txt"), "--save-inputs",
        File("sets"),       "--matrices", File("m.csv")};
    std::vector<char*> argv;
    std::vector<std::string> storage = args;
    for (auto& arg : storage) argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    ASSERT_EQ(::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    // The temporaries are made before the counting starts.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (SortedNames(dir_.Root()).size() < 4 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(SortedNames(dir_.Root()).size(), 4u);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ASSERT_EQ(::kill(pid, signal_number), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the run ended by itself: make it longer";
    EXPECT_EQ(WTERMSIG(status), signal_number);
    EXPECT_TRUE(fs::is_empty(dir_.Root())) << ::testing::PrintToString(SortedNames(dir_.Root()));
  }
}

TEST_F(CliOutputsTest, JsonCarriesAFileNameThatIsNotUtf8) {
  const std::string data = Write("d\xFF\xFE.bin", std::string(40, 'd'));
  const std::string keys = Write("k.bin", std::string(8, 'k'));
  for (const char* rounds : {"2", "1-2"}) {
    SCOPED_TRACE(rounds);
    const ProcessResult outcome = Cli({"--primitive", "GOST", "--data", data, "--key-file", keys,
                                       "--rounds", rounds, "--json", "--report", File("r.txt")});
    ASSERT_EQ(outcome.exit_code, 0) << outcome.err;
    auto json = nlohmann::json::parse(outcome.out);
    if (json.is_array()) json = json.back();
    EXPECT_EQ(json.at("settings").at("data"), File("d\xEF\xBF\xBD\xEF\xBF\xBD.bin"));
    EXPECT_EQ(json.at("settings").at("key_file"), keys);
    EXPECT_FALSE(ReadBytes(File("r.txt")).empty());
  }
}

}  // namespace
}  // namespace avalanche::cli
