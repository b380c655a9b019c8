// avalanche-cli --version and the build step that finds the source revision.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "cli/cli_test_support.h"
#include "core/common/cpu.h"
#include "core/testing/process.h"
#include "core/testing/temp_dir.h"

namespace avalanche::cli {
namespace {

using avalanche::testing::ProcessResult;
using avalanche::testing::ReadBytes;
using avalanche::testing::RunProcess;
using avalanche::testing::TempDir;

// env looks git up on the PATH and returns a nonzero code when it is not there, so a missing git
// gives false.
bool HaveGit() {
  return RunProcess("/usr/bin/env", {"git", "--version"}).exit_code == 0;
}

// Runs git in dir with a name and address of its own and without signing, so that commits work
// whatever the user's configuration says. These options must stand before the subcommand, hence
// the insertion at the front.
ProcessResult Git(const std::string& dir, std::vector<std::string> args) {
  args.insert(args.begin(), {"git", "-C", dir, "-c", "user.name=Test", "-c",
                             "user.email=test@example.org", "-c", "commit.gpgsign=false"});
  return RunProcess("/usr/bin/env", args);
}

// The revision the build step writes for source_dir.
std::string RevisionOf(const TempDir& dir, const std::string& source_dir) {
  // Each call uses the same file name in dir, so the text read back must be taken before the next
  // call, as it is here.
  const std::string header = dir.Path("revision.h");
  const ProcessResult step = RunProcess(
      AVALANCHE_CMAKE,
      {"-DSOURCE_DIR=" + source_dir, "-DOUTPUT=" + header, "-P", AVALANCHE_REVISION_SCRIPT});
  // ASSERT cannot be used in a function that returns a value, so a failed step is only recorded
  // and the function goes on.
  EXPECT_EQ(step.exit_code, 0) << step.err;
  const std::string text = ReadBytes(header);
  const std::string prefix = "#define AVALANCHE_REVISION \"";
  EXPECT_EQ(text.rfind(prefix, 0), 0u) << text;
  const auto end = text.find('"', prefix.size());
  // Without a closing quote the whole text is returned, so that the caller's comparison fails and
  // shows it.
  return end == std::string::npos ? text : text.substr(prefix.size(), end - prefix.size());
}

// AVALANCHE_ISA picks the path that --version names, and is refused when it
// names no set or one this processor lacks.
TEST(VersionTest, NamesTheInstructionSetTheEnvironmentPicks) {
  for (const Isa isa : kEveryIsa) {
    const std::string name(IsaName(isa));
    const ProcessResult outcome = Cli({"--version"}, {"AVALANCHE_ISA=" + name});
    // What is expected depends on the processor that runs the test: a set it lacks must be refused
    // by name with exit code 2, not replaced by another.
    if (!IsaSupported(isa)) {
      EXPECT_EQ(outcome.exit_code, 2) << name;
      EXPECT_EQ(outcome.err,
                "avalanche-cli: AVALANCHE_ISA=" + name + ": this processor does not support it\n");
      std::cout << "[          ] this processor has no " << name << "\n";
      continue;
    }
    EXPECT_EQ(outcome.exit_code, 0) << name;
    // The line ends on both sides make this match a whole line, not part of a longer name.
    EXPECT_NE(outcome.out.find("\ninstruction set: " + name + "\n"), std::string::npos)
        << outcome.out;
  }
  // A name that is no set at all is refused on every processor, with the list of those accepted.
  const ProcessResult wrong = Cli({"--version"}, {"AVALANCHE_ISA=sse9"});
  EXPECT_EQ(wrong.exit_code, 2);
  EXPECT_EQ(wrong.err, "avalanche-cli: AVALANCHE_ISA=sse9: expected portable, avx2 or avx512\n");
}

TEST(VersionTest, PrintsTheVersionAndTheRevisionOfTheBuiltSources) {
  const ProcessResult outcome = Cli({"--version"});
  EXPECT_EQ(outcome.exit_code, 0);
  EXPECT_EQ(outcome.err, "");
  const std::string prefix = "avalanche-cli " AVALANCHE_VERSION " (revision ";
  ASSERT_EQ(outcome.out.rfind(prefix, 0), 0u) << outcome.out;
  const std::string first_line = outcome.out.substr(0, outcome.out.find('\n') + 1);
  // Makes sure that the subtractions below, which are unsigned, cannot wrap around.
  ASSERT_GE(first_line.size(), prefix.size() + 2);
  ASSERT_EQ(first_line.substr(first_line.size() - 2), ")\n") << outcome.out;
  EXPECT_EQ(outcome.out.substr(first_line.size()),
            "instruction set: " + std::string(IsaName(BestIsa())) + "\n");
  // Takes off the prefix and the closing ")" with its LF, leaving the revision alone.
  std::string revision = first_line.substr(prefix.size(), first_line.size() - prefix.size() - 2);
#if defined(_WIN32)
  // The check below runs the build machine's cmake and git, which take no
  // Windows paths.
  EXPECT_FALSE(revision.empty());
  return;
#endif
  // The sources may have moved on since the build (a commit, an edit), so the
  // revision must name a commit of them, not be their revision now.
  TempDir dir;
  // Runs the build step again on the sources. If it finds no revision now, the program must say
  // "unknown" too, and there is no commit to look for.
  if (RevisionOf(dir, AVALANCHE_SOURCE_DIR) == "unknown") {
    EXPECT_EQ(revision, "unknown");
    return;
  }
  const std::string dirty = "-dirty";
  // Edits present at build time add "-dirty", which git cannot resolve as part of a name.
  if (revision.size() > dirty.size() &&
      revision.compare(revision.size() - dirty.size(), dirty.size(), dirty) == 0) {
    revision.resize(revision.size() - dirty.size());
  }
  // Reduces the describe form to its hash: "v2.0-3-gabc1234" becomes "abc1234". The search runs
  // from the end because a tag may hold "-g" itself. A bare hash or tag has no such part and stays
  // as it is.
  if (const auto g = revision.rfind("-g"); g != std::string::npos) revision.erase(0, g + 2);
  // "^{commit}" also follows an annotated tag to its commit, and --verify gives a nonzero exit
  // code when the name leads to none.
  const ProcessResult commit =
      Git(AVALANCHE_SOURCE_DIR, {"rev-parse", "--verify", "--quiet", revision + "^{commit}"});
  EXPECT_EQ(commit.exit_code, 0) << revision << " names no commit of " << AVALANCHE_SOURCE_DIR;
}

TEST(VersionTest, RevisionIsGitDescribeOrUnknown) {
#if defined(_WIN32)
  GTEST_SKIP() << "the build step runs on the build machine, whose cmake takes no Windows paths";
#endif
  if (!HaveGit()) GTEST_SKIP() << "git is not installed";
  TempDir dir;
  const std::string outside = dir.Path("plain");
  std::filesystem::create_directory(outside);
  EXPECT_EQ(RevisionOf(dir, outside), "unknown");

  const std::string repo = dir.Path("repo");
  std::filesystem::create_directory(repo);
  ASSERT_EQ(Git(repo, {"init", "-q"}).exit_code, 0);
  // A directory inside a checkout is not a checkout of its own.
  const std::string inner = repo + "/inner";
  std::filesystem::create_directory(inner);
  std::ofstream(repo + "/file") << "one\n";
  ASSERT_EQ(Git(repo, {"add", "file"}).exit_code, 0);
  ASSERT_EQ(Git(repo, {"commit", "-q", "-m", "first"}).exit_code, 0);
  // With no tag yet, the revision is expected to be the short hash alone.
  const ProcessResult head = Git(repo, {"rev-parse", "--short", "HEAD"});
  ASSERT_EQ(head.exit_code, 0) << head.err;
  const std::string hash = head.out.substr(0, head.out.find('\n'));
  EXPECT_EQ(RevisionOf(dir, repo), hash);
  EXPECT_EQ(RevisionOf(dir, inner), "unknown");

  // Changes a tracked file without a commit, which is what adds "-dirty".
  std::ofstream(repo + "/file") << "two\n";
  EXPECT_EQ(RevisionOf(dir, repo), hash + "-dirty");
  ASSERT_EQ(Git(repo, {"commit", "-q", "-am", "second"}).exit_code, 0);
  // An annotated tag, since git describe by default passes over lightweight ones. It stands on the
  // current commit, so the revision is the tag's name without a count or hash.
  ASSERT_EQ(Git(repo, {"tag", "-a", "-m", "release", "v2.0"}).exit_code, 0);
  EXPECT_EQ(RevisionOf(dir, repo), "v2.0");
}

}  // namespace
}  // namespace avalanche::cli
