/*
 * Pins the exact text of the progress line and the bytes a bar writes to its stream. The line is
 * checked from a table of inputs. The bar writes into a BarOutput, whose Text returns all written
 * so far without ending the stream, so a test can compare output between updates.
 */
#include "cli/progress.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace avalanche::cli {
namespace {

using Seconds = std::chrono::duration<double>;

TEST(ProgressLineTest, ShowsShareRateAndTimeLeft) {
  // Share and cells round down, time left rounds up: 3 of 7 is 42.9%, shown as 42% with 8 of 20
  // cells, and 1.33 s left shows as 0:02. With nothing done, rate and time are left out.
  const struct {
    int64_t done;
    int64_t total;
    double seconds;
    int64_t encryptions_per_pair;
    const char* expected;
  } cases[] = {
      {0, 100, 0.0, 386, "[....................]   0%"},
      {50, 100, 2.0, 400, "[##########..........]  50%  10.0 k enc/s  0:02 left"},
      {3, 7, 1.0, 1, "[########............]  42%  3.0 enc/s  0:02 left"},
      {1000, 2000, 1.0, 3000, "[##########..........]  50%  3.0 M enc/s  0:01 left"},
      {1, 1000, 10.0, 34, "[....................]   0%  3.4 enc/s  2:46:30 left"},
      {9, 10, 90.0, 1000000, "[##################..]  90%  100.0 k enc/s  0:10 left"},
      {100, 100, 4.0, 386, "[####################] 100%  9.7 k enc/s  0:00 left"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ProgressLine(c.done, c.total, Seconds(c.seconds), c.encryptions_per_pair), c.expected)
        << c.done << " of " << c.total;
  }
}

// What a bar wrote to a stream.
#if defined(_WIN32)
// Windows has no memory streams: a temporary file read back.
class BarOutput {
 public:
  BarOutput() : stream_(std::tmpfile()) {}
  ~BarOutput() { std::fclose(stream_); }
  std::FILE* Stream() { return stream_; }
  std::string Text() {
    std::fflush(stream_);
    const long end = std::ftell(stream_);
    std::string text(static_cast<size_t>(end), '\0');
    std::rewind(stream_);
    text.resize(std::fread(text.data(), 1, text.size(), stream_));
    // Later writes must append, and C requires a repositioning between reading and writing one
    // stream.
    std::fseek(stream_, 0, SEEK_END);
    return text;
  }

 private:
  std::FILE* stream_;
};
#else
class BarOutput {
 public:
  BarOutput() : stream_(open_memstream(&buffer_, &size_)) {}
  ~BarOutput() {
    // Closing can still update buffer_, so it comes before the free.
    std::fclose(stream_);
    std::free(buffer_);
  }
  std::FILE* Stream() { return stream_; }
  std::string Text() {
    std::fflush(stream_);
    return std::string(buffer_, size_);
  }

 private:
  // Declared before stream_, so these initializers run before open_memstream receives the
  // addresses.
  char* buffer_ = nullptr;
  size_t size_ = 0;
  std::FILE* stream_;
};
#endif

TEST(ProgressBarTest, RedrawsOneLineAndWipesItAtTheEnd) {
  BarOutput output;
  ProgressBar bar(output.Stream(), 34);
  bar.Update(1, 4);
  bar.Update(2, 4);
  const std::string drawn = output.Text();
  // The search from 1 skips the first draw; the last carriage return must start the second, with
  // 10 of 20 cells.
  ASSERT_EQ(drawn.rfind('\r'), drawn.find("\r[##########", 1));
  EXPECT_EQ(drawn.find('\n'), std::string::npos);
  EXPECT_EQ(drawn.substr(0, 7), "\r[#####");
  bar.Update(4, 4);
  EXPECT_EQ(output.Text(), drawn + "\r\033[K");
}

TEST(ProgressBarTest, ABarNeverDrawnLeavesNothingBehind) {
  BarOutput output;
  ProgressBar bar(output.Stream(), 34);
  bar.Update(7, 7);
  EXPECT_EQ(output.Text(), "");
}

}  // namespace
}  // namespace avalanche::cli
