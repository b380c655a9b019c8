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

// POSIX leaves the declaration of environ to the program; the signal test below passes its entries
// on to the process it spawns.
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

// Small enough for a quick run, since most tests here start the program several times.
const std::vector<std::string> kSmallRun = {"--primitive", "GOST", "--blocks", "10", "--keys", "2"};

// The common options go last. A case that uses this must not give --primitive, --blocks or --keys
// itself, and cannot use --primitive-lib, which excludes --primitive.
std::vector<std::string> With(std::vector<std::string> args) {
  args.insert(args.end(), kSmallRun.begin(), kSmallRun.end());
  return args;
}

// GoogleTest builds a new fixture for each test, so each starts with an empty folder of its own.
// The tests rely on that when they compare the folder's whole listing, which also shows up stray
// temporary files.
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
  // The link ends in .csv because --matrices takes .csv or .json names. Its target is relative to
  // the folder that holds the link.
  fs::create_symlink("d.keys", File("keys-link.csv"));
  // A hard link is the same file under a path that has nothing in common with the first, so
  // comparing paths, even resolved ones, would not find this clash.
  fs::create_hard_link(data, File("data-hard"));
  const std::vector<std::string> load = {"--data", data, "--key-file", keys};
  const auto loading = [&](std::vector<std::string> args) {
    args.insert(args.end(), load.begin(), load.end());
    return args;
  };
  // The cases reach the same file by different routes: the same path, a name built from the
  // --save-inputs prefix ("d" gives d.data), a symbolic link and a hard link. In the last two
  // neither output exists yet, so the clash must be found from the paths alone, even when one is
  // spelled with "./".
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
  // The folder is listed before the first run and compared after each, so a refused run may
  // neither add nor remove a file.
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
  // The report written to a plain file gives the bytes that the FIFO and the link's target must
  // receive further down.
  const ProcessResult reference = Cli(With({"--report", File("plain.txt")}));
  ASSERT_EQ(reference.exit_code, 0) << reference.err;
  const std::string report = ReadBytes(File("plain.txt"));

  // The devices live in a folder of their own, so they stay out of the listing of dir_ checked at
  // the end.
  const TempDir devices;
  const std::string null = TestDevice(devices, "null");
  const ProcessResult to_null = Cli(With({"--report", null}));
  EXPECT_EQ(to_null.exit_code, 0) << to_null.err;
  EXPECT_EQ(to_null.out, reference.out);
  // Putting a finished temporary file over the path by renaming would turn the device into a
  // regular file; it must still be a character device after the run.
  EXPECT_TRUE(S_ISCHR(ModeOf(null)));

  // The full device can be opened, but each write to it fails for lack of space, so the error
  // appears only when the report is written.
  const std::string full = TestDevice(devices, "full");
  const ProcessResult to_full = Cli(With({"--report", full}));
  EXPECT_EQ(to_full.exit_code, 1);
  EXPECT_EQ(to_full.err, "--report " + full + ": Disk full.\n");
  EXPECT_TRUE(S_ISCHR(ModeOf(full)));

  const std::string fifo = File("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::string received;
  // Opening a FIFO blocks until the other end is opened too, so the reader needs its own thread,
  // started before the program. The join comes before received is read, as the thread is still
  // filling it until then.
  std::thread reader([&] { received = ReadBytes(fifo); });
  const ProcessResult to_fifo = Cli(With({"--report", fifo}));
  reader.join();
  EXPECT_EQ(to_fifo.exit_code, 0) << to_fifo.err;
  EXPECT_EQ(received, report);
  EXPECT_TRUE(S_ISFIFO(ModeOf(fifo)));

  // The target lies in another folder than the link, so the two listings below show whether the
  // link was kept and whether a temporary file was left in either place.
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
  // The failures come at different points: a folder that does not exist, a device that refuses the
  // report's bytes, and the same device behind a picture's name.
  const struct {
    std::vector<std::string> failing;
    std::string message;
  } cases[] = {
      {{"--heatmap", "/nodir/h.png"}, "--heatmap /nodir/h.png: File not found.\n"},
      {{"--report", full}, "--report " + full + ": Disk full.\n"},
      {{"--heatmap", File("full.png")}, "--heatmap " + File("full.png") + ": Disk full.\n"},
  };
  // The link gives the full device a name ending in .png, as --heatmap takes .png or .svg.
  fs::create_symlink(full, File("full.png"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    // Both files are written anew for every case, so each run starts from the old contents.
    const std::string kept_csv = Write("keep.csv", "old matrices");
    const std::string kept_png = Write("keep.png", "old picture");
    std::vector<std::string> args = {"--matrices", kept_csv, "--save-inputs", File("sets")};
    // A case that fails on --heatmap brings that option itself, and giving it twice would be a
    // different error.
    if (c.failing[0] != "--heatmap") args.insert(args.end(), {"--heatmap", kept_png});
    args.insert(args.end(), c.failing.begin(), c.failing.end());
    const ProcessResult outcome = Cli(With(args));
    EXPECT_EQ(outcome.exit_code, 1);
    EXPECT_EQ(outcome.err, c.message);
    EXPECT_EQ(ReadBytes(kept_csv), "old matrices");
    EXPECT_EQ(ReadBytes(kept_png), "old picture");
    // sets.data and sets.keys are absent from this list: the saved inputs must not appear either,
    // though nothing is wrong with them.
    EXPECT_EQ(SortedNames(dir_.Root()),
              (std::vector<std::string>{"full.png", "keep.csv", "keep.png"}));
  }
}

TEST_F(CliOutputsTest, StandardOutputFailuresAreFailures) {
  // One run for each form of standard output: the report lines, a table of 128 rows, one JSON
  // object and a JSON array.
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
    // The shell opens /dev/full without trouble and only writing to it fails, so the program has
    // to notice the failure of its own output.
    const ProcessResult outcome = CliInShell(">/dev/full", args);
    EXPECT_EQ(outcome.exit_code, 1);
    EXPECT_EQ(outcome.err, "standard output: Disk full.\n");
    // Standard output is one of the run's outputs: the file stays unmade.
    EXPECT_TRUE(fs::is_empty(dir_.Root()));
  }
  // Help is printed from the text of a ParseOutcome without any run, so its write failure needs a
  // check of its own.
  const ProcessResult help = CliInShell(">/dev/full", {"--help"});
  EXPECT_EQ(help.exit_code, 1);
  EXPECT_EQ(help.err, "standard output: Disk full.\n");
}

TEST_F(CliOutputsTest, NewFilesFollowTheUmaskAndReplacedOnesKeepTheirMode) {
  const std::string kept = Write("kept.txt", "old");
  // 0640 comes from none of the umasks below, so a replaced file given a new file's mode would be
  // noticed.
  ASSERT_EQ(::chmod(kept.c_str(), 0640), 0);
  // A new file gets 0666 without the bits of the umask: 0666 less 022 is 0644, and less 077 is
  // 0600.
  const struct {
    const char* umask;
    mode_t expected;
  } cases[] = {{"077", 0600}, {"022", 0644}, {"002", 0664}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.umask);
    // The umask is part of the prefix, so every case creates new files instead of replacing those
    // of the case before.
    const std::string prefix = File(std::string("sets") + c.umask);
    const ProcessResult outcome = CliInShell(
        std::string("umask ") + c.umask + ";",
        With({"--report", kept, "--save-inputs", prefix, "--matrices", prefix + ".csv"}));
    ASSERT_EQ(outcome.exit_code, 0) << outcome.err;
    for (const char* extension : {".data", ".keys", ".csv"}) {
      // The mask drops the file type bits and leaves the permissions with the set-id and sticky
      // bits.
      EXPECT_EQ(ModeOf(prefix + extension) & 07777, c.expected) << extension;
    }
    EXPECT_EQ(ModeOf(kept) & 07777, 0640u);
    // An unchanged mode would also fit a file that was never touched; the new contents rule that
    // out.
    EXPECT_NE(ReadBytes(kept), "old");
  }
}

TEST_F(CliOutputsTest, FileSizeLimitEndsTheRunWithAMessage) {
  // 2000 blocks of "Serpent(full)" are 32,000 bytes; the limit 8 blocks of
  // 512 bytes (sh counts in those).
  const ProcessResult outcome = CliInShell(
      "ulimit -f 8;", {"--blocks", "2000", "--save-inputs", File("sets"), "--report", File("r")});
  // By default, writing past the limit raises SIGXFSZ, which ends a process without a word. An
  // ordinary exit with a message shows that the program handles it as a failed write.
  EXPECT_EQ(outcome.exit_code, 1);
  EXPECT_EQ(outcome.err, "--save-inputs " + File("sets.data") + ": Disk full.\n");
  EXPECT_TRUE(fs::is_empty(dir_.Root()));
}

// The outputs are written only once the counting is done, so a signal or a
// crash during the counting finds nothing on disk to leave behind.
TEST_F(CliOutputsTest, NothingIsOnDiskWhileTheCountingRuns) {
  // The default action of each of these signals ends the process.
  for (const int signal_number : {SIGTERM, SIGINT, SIGQUIT, SIGUSR1, SIGALRM}) {
    SCOPED_TRACE(signal_number);
    // 200000 blocks with 10 keys on one thread keep the counting going well past the 400 ms
    // watched below.
    const std::vector<std::string> args = {
        AVALANCHE_CLI_PATH, "--blocks",   "200000",     "--keys",      "10",
        "--threads",        "1",          "--report",   File("r.txt"), "--save-inputs",
        File("sets"),       "--matrices", File("m.csv")};
    std::vector<char*> argv;
    // posix_spawn wants pointers to writable characters, so argv points into this copy, which must
    // not change size while those pointers are in use.
    std::vector<std::string> storage = args;
    for (auto& arg : storage) argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    // SIGQUIT would leave a core file.
    std::vector<char*> env;
    for (char** e = environ; *e != nullptr; ++e) env.push_back(*e);
    env.push_back(nullptr);
    pid_t pid = 0;
    // Spawned directly because the test needs the process id while the program is still running.
    ASSERT_EQ(::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), env.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(400);
    bool always_empty = true;
    // Looks into the folder about every 5 ms, so that a file made during the counting is seen even
    // if it is gone again before the signal.
    while (std::chrono::steady_clock::now() < until) {
      always_empty = always_empty && fs::is_empty(dir_.Root());
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_EQ(::kill(pid, signal_number), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // A run that finished before the signal would have written its files properly and would prove
    // nothing about an interrupted one.
    ASSERT_TRUE(WIFSIGNALED(status)) << "the run ended by itself: make it longer";
    EXPECT_EQ(WTERMSIG(status), signal_number);
    EXPECT_TRUE(always_empty);
    // Checked again once the process is gone, for anything left behind between the last look and
    // its end.
    EXPECT_TRUE(fs::is_empty(dir_.Root())) << ::testing::PrintToString(SortedNames(dir_.Root()));
  }
}

TEST_F(CliOutputsTest, APrimitiveThatCrashesNamesItselfAndLeavesNoFile) {
  // Crashes in both functions of a library that the counting calls, and an abort as well as a bad
  // memory access.
  const struct {
    const char* library;
    int signal_number;
    const char* says;
  } cases[] = {
      {"crash_in_encrypt", SIGSEGV, "encrypt crashed (SIGSEGV, segmentation fault)"},
      {"crash_in_set_key", SIGSEGV, "set_key crashed (SIGSEGV, segmentation fault)"},
      {"abort_in_encrypt", SIGABRT, "encrypt crashed (SIGABRT, aborted)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.library);
    const std::string library = std::string(AVALANCHE_TEST_PLUGIN_DIR) + "/" + c.library + ".so";
    // No core file from the crash.
    const ProcessResult outcome =
        CliInShell("ulimit -c 0;",
                   {"--primitive-lib", library, "--threads", "4", "--blocks", "2000", "--report",
                    File("r.txt"), "--matrices", File("m.json"), "--save-inputs", File("sets")});
    // The process must still die of the original signal after printing its message, so that
    // whoever started it sees a crash and not an exit code.
    EXPECT_EQ(outcome.signal, c.signal_number) << outcome.err;
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err, library + ": " + c.says + "\n");
    EXPECT_TRUE(fs::is_empty(dir_.Root())) << ::testing::PrintToString(SortedNames(dir_.Root()));
  }
}

TEST_F(CliOutputsTest, StandardOutputsOwnFileIsNoOutput) {
  const std::string kept = Write("keep.txt", "keepme\n");
  fs::create_symlink("keep.txt", File("keep-link.csv"));
  // /proc/self is resolved by the process that opens it, so inside the program this link leads to
  // its own standard output. The .png ending satisfies --heatmap.
  fs::create_symlink("/proc/self/fd/1", File("stdout.png"));
  // With ">>" the shell leaves the file's contents alone, so they can be checked afterwards. With
  // ">" the shell itself empties the file before the program starts, hence a separate file for
  // that case.
  const struct {
    std::string redirection;  // of standard output, to kept
    std::vector<std::string> args;
    std::string option;
  } cases[] = {
      {">>", {"--report", "/dev/stdout"}, "--report /dev/stdout"},
      {">>", {"--matrices", File("keep-link.csv")}, "--matrices " + File("keep-link.csv")},
      {">", {"--json", "--matrices", kept + ".json"}, "--matrices " + kept + ".json"},
      {">>", {"--heatmap", File("stdout.png")}, "--heatmap " + File("stdout.png")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.option);
    const std::string target = c.redirection == ">" ? kept + ".json" : kept;
    // This is the path kept + ".json", given contents again before each run.
    Write("keep.txt.json", "keepme\n");
    // exec redirects the shell itself, and the program it then starts inherits that standard
    // output.
    const ProcessResult outcome =
        CliInShell("exec " + c.redirection + "'" + target + "';", With(c.args));
    EXPECT_EQ(outcome.exit_code, 2);
    EXPECT_NE(outcome.err.find(c.option + " names the same file as standard output"),
              std::string::npos)
        << outcome.err;
    EXPECT_EQ(ReadBytes(kept), "keepme\n");
  }
  // The same option is fine when standard output goes elsewhere.
  const ProcessResult elsewhere =
      CliInShell("exec >'" + File("other.txt") + "';", With({"--report", kept}));
  EXPECT_EQ(elsewhere.exit_code, 0) << elsewhere.err;
  EXPECT_NE(ReadBytes(kept), "keepme\n");
}

// Root may write into any folder and replace any file, so the program runs
// as an ordinary user here.
TEST_F(CliOutputsTest, AFolderThatCannotTakeTheFileIsNamedBeforeTheCounting) {
  // The program runs under another user here, who must be able to pass through this folder to
  // reach the paths below.
  ASSERT_EQ(::chmod(dir_.Root().c_str(), 0755), 0);
  fs::create_directory(File("ro"));
  const std::string writable = Write("ro/r.txt", "kept");
  // The file itself may be written by anyone; what stands in the way is its folder, since
  // replacing a file by renaming needs write permission there.
  ASSERT_EQ(::chmod(writable.c_str(), 0666), 0);
  // Done last, as a folder without write permission would take no new file from an ordinary user
  // running the test.
  ASSERT_EQ(::chmod(File("ro").c_str(), 0555), 0);
  struct Case {
    std::string path;
    std::string message;
  };
  std::vector<Case> cases = {
      {writable, "--report " + writable + ": File access denied: the folder " + File("ro") +
                     " cannot hold the temporary file that replaces r.txt.\n"},
      {File("ro/new.txt"), "--report " + File("ro/new.txt") +
                               ": File access denied: no file may be made in the folder " +
                               File("ro") + ".\n"},
  };
  // Another user's file that anyone may write, in a folder that anyone may
  // write but where only owners may rename (as /tmp): only root can set that
  // up for an ordinary user.
  if (::geteuid() == 0) {
    fs::create_directory(File("sticky"));
    // 01777 is write permission for everyone plus the sticky bit, which lets only the owner of a
    // file, or of the folder, rename or delete it.
    ASSERT_EQ(::chmod(File("sticky").c_str(), 01777), 0);
    const std::string others = Write("sticky/r.txt", "kept");
    ASSERT_EQ(::chmod(others.c_str(), 0666), 0);
    cases.push_back({others, "--report " + others + ": File access denied: the folder " +
                                 File("sticky") + " lets only the owner of r.txt replace it.\n"});
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const auto start = std::chrono::steady_clock::now();
    // A run whose counting takes many seconds.
    const ProcessResult outcome = testing::RunProcessAsOrdinaryUser(
        AVALANCHE_CLI_PATH,
        {"--rounds", "32", "--blocks", "100000", "--threads", "1", "--report", c.path});
    const auto seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(outcome.exit_code, 1);
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err, c.message);
    // The limit is far below the time the counting takes, so a run that ends this soon was refused
    // before it.
    EXPECT_LT(seconds, 3.0) << "found out after the counting";
    EXPECT_EQ(ReadBytes(writable), "kept");
  }
  ::chmod(File("ro").c_str(), 0755);
  // No temporary file from an attempt was left, and new.txt was not made.
  EXPECT_EQ(SortedNames(File("ro")), std::vector<std::string>{"r.txt"});
}

TEST_F(CliOutputsTest, JsonCarriesAFileNameThatIsNotUtf8) {
  // The bytes FF and FE occur nowhere in valid UTF-8, yet a Linux file name may hold them.
  const std::string data = Write("d\xFF\xFE.bin", std::string(40, 'd'));
  const std::string keys = Write("k.bin", std::string(8, 'k'));
  // A single round count prints an object and a range an array; the last element of the array is
  // the one for 2 rounds, so both cases check the same thing.
  for (const char* rounds : {"2", "1-2"}) {
    SCOPED_TRACE(rounds);
    const ProcessResult outcome = Cli({"--primitive", "GOST", "--data", data, "--key-file", keys,
                                       "--rounds", rounds, "--json", "--report", File("r.txt")});
    ASSERT_EQ(outcome.exit_code, 0) << outcome.err;
    auto json = nlohmann::json::parse(outcome.out);
    if (json.is_array()) json = json.back();
    // Each invalid byte becomes one U+FFFD, which is EF BF BD in UTF-8, so two bytes give two of
    // them.
    EXPECT_EQ(json.at("settings").at("data"), File("d\xEF\xBF\xBD\xEF\xBF\xBD.bin"));
    EXPECT_EQ(json.at("settings").at("key_file"), keys);
    EXPECT_FALSE(ReadBytes(File("r.txt")).empty());
  }
}

}  // namespace
}  // namespace avalanche::cli
