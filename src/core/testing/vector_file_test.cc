/*
 * Checks the vector reader on small files written into a TempDir. One test covers the accepted
 * layouts, the other compares the full error text for malformed lines and then tries a missing
 * file.
 */
#include "core/testing/vector_file.h"

#include <gtest/gtest.h>

#include <map>
#include <stdexcept>
#include <string>

#include "core/testing/temp_dir.h"

namespace avalanche::testing {
namespace {

TEST(VectorFileTest, ReadsEachParagraphAsOneVector) {
  const TempDir dir;
  const std::string path = dir.Write("v.vec",
                                     "# two vectors\n"
                                     "key = 00ff\n"
                                     "  rounds=3  \r\n"
                                     "# a comment inside the first\n"
                                     "out = \n"
                                     "\n"
                                     "\n"
                                     "key = 0102\n"
                                     "note = a = b\n");
  const auto vectors = ReadVectorFile(path);
  ASSERT_EQ(vectors.size(), 2U);
  EXPECT_EQ(vectors[0].line, 2);
  EXPECT_EQ(vectors[0].fields,
            (std::map<std::string, std::string>{{"key", "00ff"}, {"rounds", "3"}, {"out", ""}}));
  // The two empty lines, 6 and 7, part the vectors once and still count as lines.
  EXPECT_EQ(vectors[1].line, 8);
  EXPECT_EQ(vectors[1].At("key"), "0102");
  // Only the first equals sign splits the line; the second belongs to the value.
  EXPECT_EQ(vectors[1].At("note"), "a = b");
  EXPECT_THROW(vectors[1].At("rounds"), std::runtime_error);
}

TEST(VectorFileTest, RefusesWhatIsNoVector) {
  const TempDir dir;
  const struct {
    const char* text;
    const char* message;
  } cases[] = {
      {"key = 00\nkey = 01\n", ":2: key given twice"},
      {"key = 00\nrounds 3\n", ":2: not name = value"},
      {"\n = 00\n", ":2: no name before ="},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const std::string path = dir.Write("bad.vec", c.text);
    try {
      ReadVectorFile(path);
      // Reached only when the reader accepts the bad text without throwing.
      ADD_FAILURE() << "read";
    } catch (const std::runtime_error& error) {
      // In each case the fault is on the second line, which shows that the reader counts lines.
      EXPECT_EQ(std::string(error.what()), path + c.message);
    }
  }
  EXPECT_THROW(ReadVectorFile(dir.Path("missing.vec")), std::runtime_error);
}

}  // namespace
}  // namespace avalanche::testing
