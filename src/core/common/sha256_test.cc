/*
 * Checks the SHA-256 digest against published answers, then with the input fed in two pieces, then
 * through a file on disk. The published answers anchor the rest. The other two tests only compare
 * with Sha256Hex of the same bytes in memory, so they would miss an error common to both sides.
 */
#include "core/common/sha256.h"

#include <gtest/gtest.h>

#include <string>

#include "core/common/errors.h"
#include "core/testing/temp_dir.h"

namespace avalanche {
namespace {

// The examples of FIPS 180-4 (via the NIST example files) and the
// lengths around the padding's edges: 55 bytes still fit one block, 56
// need a second.
TEST(Sha256Test, KnownAnswers) {
  const std::string million_a(1000000, 'a');
  const std::pair<std::string, const char*> cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrl"
       "mnopqrsmnopqrstnopqrstu",
       "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
      {million_a, "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
      {std::string(55, 'a'), "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
      {std::string(56, 'a'), "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a"},
      {std::string(64, 'a'), "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
  };
  for (const auto& [message, digest] : cases) {
    // Names a failing case by its length, as one message is a million characters long.
    SCOPED_TRACE(message.size());
    EXPECT_EQ(Sha256Hex(message), digest);
  }
}

TEST(Sha256Test, PiecesGiveTheDigestOfTheWhole) {
  const std::string text(1000, 'x');
  // The cuts straddle the 64-byte block: 63 leaves it one byte short, 64 fills it, 65 starts the
  // next, and 0 makes the first piece empty.
  for (const size_t cut : {size_t{0}, size_t{1}, size_t{63}, size_t{64}, size_t{65}, size_t{999}}) {
    Sha256 sha;
    sha.Update(std::string_view(text).substr(0, cut));
    sha.Update(std::string_view(text).substr(cut));
    EXPECT_EQ(Sha256Hex(sha.Finish()), Sha256Hex(text)) << cut;
  }
}

TEST(Sha256Test, DigestOfAFileIsThatOfItsBytes) {
  testing::TempDir dir;
  const std::string bytes(200000, 'q');
  EXPECT_EQ(Sha256HexOfFile(dir.Write("f", bytes)), Sha256Hex(bytes));
  try {
    Sha256HexOfFile(dir.Path("missing"));
    // Reached only when nothing was thrown; an exception of an unrelated type passes the handler
    // and fails the test too.
    ADD_FAILURE() << "read a missing file";
  } catch (const InOutError& error) {
    EXPECT_EQ(error.Code(), InOutError::kFileNotFound);
  }
}

}  // namespace
}  // namespace avalanche
