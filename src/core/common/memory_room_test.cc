/*
 * Checks the arithmetic that weighs a need for memory against limits, then the reading of real
 * figures from the system. The first two tests pass made-up use and limits to RequireMemory and
 * RoomLeft, so their outcome does not depend on the machine. The last one, in a Linux and a
 * Windows form, asks the running process about itself, so it compares figures with one another or
 * with memory it has just filled.
 */
#include "core/common/memory_room.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/common/errors.h"

#if defined(__unix__)
#include <sys/resource.h>
#endif

namespace avalanche {
namespace {

constexpr uint64_t kMB = 1'000'000;

TEST(MemoryRoomTest, RequireMemoryNamesTheFirstRoomThatIsTooSmall) {
  // Use is added to the need before the comparison, and a sum equal to the limit passes: in the
  // case that just fits, 100 + 1900 MB meets 2000, 300 + 1700 meets 2000 and 200 + 1700 meets
  // 1900. One MB more gives 2001 MB, which the message rounds up to 2.1 GB.
  const MemoryUse use{100 * kMB, 300 * kMB, 200 * kMB};
  const struct {
    const char* what;
    MemoryAmount need;
    MemoryLimits limits;
    std::string message;  // empty: it fits
  } cases[] = {
      {"no limits", {5'000'000 * kMB, 5'000'000 * kMB}, {}, ""},
      {"just fits", {1900 * kMB, 1700 * kMB}, {2000 * kMB, 2000 * kMB, 1900 * kMB}, ""},
      {"the machine",
       {1901 * kMB, 0},
       {2000 * kMB},
       "the run needs 2.1 GB, the machine has 2.0 GB"},
      {"the address space",
       {0, 1701 * kMB},
       {kNoMemoryLimit, 2000 * kMB},
       "the run needs 2.1 GB, the process may use 2.0 GB"},
      {"the data segment",
       {0, 1701 * kMB},
       {kNoMemoryLimit, kNoMemoryLimit, 1900 * kMB},
       "the run needs 2.0 GB, the process may use 1.9 GB"},
      // Resident bytes are weighed against the machine first.
      {"both", {3000 * kMB, 3000 * kMB}, {1000 * kMB, 1000 * kMB}, "the machine has 1.0 GB"},
      {"a need past every number",
       {kNoMemoryLimit, 0},
       {8000 * kMB},
       "the run needs 18446744073.8 GB, the machine has 8.0 GB"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.message.empty()) {
      EXPECT_NO_THROW(RequireMemory(c.need, use, c.limits));
      continue;
    }
    try {
      RequireMemory(c.need, use, c.limits);
      ADD_FAILURE() << "no failure";
    } catch (const NotEnoughMemoryError& error) {
      const std::string message = error.what();
      // rfind from position 0 can match only at the start, so this tests the prefix.
      EXPECT_EQ(message.rfind("Not enough memory: ", 0), 0U) << message;
      EXPECT_NE(message.find(c.message), std::string::npos) << message;
    }
  }
}

TEST(MemoryRoomTest, RoomLeftIsWhatRequireMemoryLets) {
  const MemoryUse use{100 * kMB, 300 * kMB, 200 * kMB};
  const MemoryLimits limits{2000 * kMB, 1000 * kMB, 800 * kMB};
  // Resident room is 2000 - 100 = 1900 MB; mapped room is the smaller of 1000 - 300 = 700 and 800
  // - 200 = 600.
  const MemoryAmount room = RoomLeft(use, limits);
  EXPECT_EQ(room.resident, 1900 * kMB);
  EXPECT_EQ(room.mapped, 600 * kMB);  // the data limit is the nearer one
  EXPECT_NO_THROW(RequireMemory(room, use, limits));
  EXPECT_THROW(RequireMemory({room.resident + 1, 0}, use, limits), NotEnoughMemoryError);
  EXPECT_THROW(RequireMemory({0, room.mapped + 1}, use, limits), NotEnoughMemoryError);
  // A use past a limit leaves no room, not a wrapped one.
  const MemoryAmount none = RoomLeft({3000 * kMB, 3000 * kMB, 3000 * kMB}, limits);
  EXPECT_EQ(none.resident, 0U);
  EXPECT_EQ(none.mapped, 0U);
}

#if defined(__linux__)
TEST(MemoryRoomTest, TheProcessAndItsLimitsAreRead) {
  // Filling the 64 MiB with ones writes to its pages, so they count as resident and not just as
  // mapped.
  const std::vector<char> touched(64 << 20, 1);
  const MemoryUse use = CurrentMemoryUse();
  EXPECT_GE(use.resident, touched.size());
  EXPECT_GE(use.mapped, use.resident);
  EXPECT_GE(use.data, touched.size());
  EXPECT_LE(use.data, use.mapped);

  rlimit kept{};
  ASSERT_EQ(getrlimit(RLIMIT_AS, &kept), 0);
  rlimit lowered = kept;
  // Only the soft limit is lowered, as a lowered hard one could not be raised again without
  // privilege. The old value is put back before the checks on what was read.
  lowered.rlim_cur = rlim_t{1} << 40;
  ASSERT_EQ(setrlimit(RLIMIT_AS, &lowered), 0);
  const MemoryLimits limits = CurrentMemoryLimits();
  ASSERT_EQ(setrlimit(RLIMIT_AS, &kept), 0);
  EXPECT_EQ(limits.address_space, uint64_t{1} << 40);
  EXPECT_GT(limits.physical, use.resident);
  EXPECT_LT(limits.physical, kNoMemoryLimit);
}
#elif defined(_WIN32)
TEST(MemoryRoomTest, TheProcessAndItsLimitsAreRead) {
  const std::vector<char> touched(64 << 20, 1);
  const MemoryUse use = CurrentMemoryUse();
  EXPECT_GE(use.resident, touched.size());
  EXPECT_GE(use.mapped, touched.size());
  // Both figures come from the same commit charge.
  EXPECT_EQ(use.data, use.mapped);
  const MemoryLimits limits = CurrentMemoryLimits();
  EXPECT_GT(limits.physical, use.resident);
  EXPECT_LT(limits.physical, kNoMemoryLimit);
  EXPECT_GT(limits.address_space, limits.physical);
  EXPECT_EQ(limits.data, kNoMemoryLimit);
}
#endif

}  // namespace
}  // namespace avalanche
