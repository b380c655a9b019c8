/*
 * Checks the code page conversion against the operating system's converter and against fixed byte
 * strings. IconvToUtf8 supplies the expected UTF-8 for the byte-by-byte comparison, which tests
 * both directions from the same value. It reports every failure as an empty string, and the test
 * takes that as a missing converter and skips.
 */
#include "core/common/cp1251.h"

#include <gtest/gtest.h>

#if defined(_WIN32)
#include <windows.h>
#else
#include <iconv.h>
#endif

#include <string>

namespace avalanche {
namespace {

// The system's own converter, as an independent check of the table: the C
// library's iconv, or Windows's code page 1251.
std::string IconvToUtf8(const std::string& bytes) {
#if defined(_WIN32)
  // The call without an output buffer only returns the length needed; the second call fills a
  // buffer of that size. The same two steps follow for UTF-8.
  const int length = MultiByteToWideChar(1251, MB_ERR_INVALID_CHARS, bytes.data(),
                                         static_cast<int>(bytes.size()), nullptr, 0);
  if (length <= 0) return {};
  std::wstring wide(static_cast<size_t>(length), L'\0');
  MultiByteToWideChar(1251, 0, bytes.data(), static_cast<int>(bytes.size()), wide.data(), length);
  const int size =
      WideCharToMultiByte(CP_UTF8, 0, wide.data(), length, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), length, out.data(), size, nullptr, nullptr);
  return out;
#else
  iconv_t cd = iconv_open("UTF-8", "CP1251");
  if (cd == reinterpret_cast<iconv_t>(-1)) return {};
  std::string in = bytes;
  // Four bytes for each input byte is the longest that a UTF-8 character can be, so iconv does not
  // run out of room.
  std::string out(bytes.size() * 4, '\0');
  char* in_ptr = in.data();
  char* out_ptr = out.data();
  size_t in_left = in.size();
  size_t out_left = out.size();
  const size_t result = iconv(cd, &in_ptr, &in_left, &out_ptr, &out_left);
  iconv_close(cd);
  if (result == static_cast<size_t>(-1)) return {};
  // iconv lowers out_left by what it writes, so the rest is unused space to cut off.
  out.resize(out.size() - out_left);
  return out;
#endif
}

TEST(Cp1251Test, EveryByteAgreesWithTheCLibrary) {
  for (int byte = 1; byte < 256; ++byte) {
    if (byte == 0x98) continue;  // unassigned
    const std::string single(1, static_cast<char>(byte));
    const std::string expected = IconvToUtf8(single);
    // GTEST_SKIP leaves the whole test, not just this byte.
    if (expected.empty()) GTEST_SKIP() << "no CP1251 converter in this C library";
    EXPECT_EQ(Cp1251ToUtf8(single), expected) << "byte " << byte;
    // Converting the expected text back must give the original byte, which also shows that no two
    // of the tested bytes share a code point.
    EXPECT_EQ(Utf8ToCp1251(expected), single) << "byte " << byte;
  }
}

TEST(Cp1251Test, ReportWordsAndUnmappableText) {
  EXPECT_EQ(Utf8ToCp1251("Всего шт (1раундов)"),
            "\xC2\xF1\xE5\xE3\xEE \xF8\xF2 (1\xF0\xE0\xF3\xED\xE4\xEE\xE2)");
  EXPECT_EQ(Utf8ToCp1251("Ёё"), "\xA8\xB8");
  EXPECT_EQ(Utf8ToCp1251("a\xE2\x82\xACz"), "a\x88z");  // euro sign
  EXPECT_EQ(Utf8ToCp1251("漢"), "?");                   // not in the code page
  EXPECT_EQ(Utf8ToCp1251("\xD0"), "?");                 // cut-off sequence
  // The literal is split because a hex escape takes in every hex digit that follows, and 'a' is
  // one.
  EXPECT_EQ(Utf8ToCp1251("\xFF"
                         "a"),
            "?a");
  // EF BF BD is U+FFFD in UTF-8.
  EXPECT_EQ(Cp1251ToUtf8("\x98"), "\xEF\xBF\xBD");
}

}  // namespace
}  // namespace avalanche
