/*
 * Converts text in both directions between UTF-8 and Windows-1251 through one table and two plain
 * ranges. Utf8ToCp1251 decodes one UTF-8 sequence at a time into a code point and looks up its
 * byte with ByteOf; Cp1251ToUtf8 goes the other way, byte by byte, through CodePointOf and
 * AppendUtf8. Input that cannot be converted never stops the work: it is replaced, and reading
 * goes on behind it.
 */
#include "core/common/cp1251.h"

#include <array>
#include <cstdint>

namespace avalanche {
namespace {

// Code points of the bytes 0x80..0xBF; 0xC0..0xFF are U+0410..U+044F in order.
constexpr std::array<char32_t, 64> kHighBytes = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021,  // 0x80
    0x20AC, 0x2030, 0x0409, 0x2039, 0x040A, 0x040C, 0x040B, 0x040F,  // 0x88
    0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 0x90
    0xFFFD, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F,  // 0x98
    0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7,  // 0xA0
    0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407,  // 0xA8
    0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6, 0x00B7,  // 0xB0
    0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457,  // 0xB8
};

constexpr char32_t CodePointOf(unsigned char byte) {
  if (byte < 0x80) return byte;
  if (byte >= 0xC0) return 0x0410 + (byte - 0xC0U);
  return kHighBytes[byte - 0x80U];
}

int ByteOf(char32_t code_point) {
  if (code_point < 0x80) return static_cast<int>(code_point);
  if (code_point >= 0x0410 && code_point <= 0x044F)
    return static_cast<int>(code_point - 0x0410 + 0xC0);
  for (unsigned i = 0; i < kHighBytes.size(); ++i) {
    // U+FFFD stands in the table only as a filler for the unassigned byte 0x98; without the second
    // test, a U+FFFD in the text would be written as that byte instead of '?'.
    if (kHighBytes[i] == code_point && code_point != 0xFFFD) return static_cast<int>(0x80 + i);
  }
  return -1;
}

// Three bytes are enough, as CodePointOf yields nothing above U+FFFD. U+20AC, for example, becomes
// E2 82 AC.
void AppendUtf8(char32_t cp, std::string& out) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

}  // namespace

std::string Utf8ToCp1251(std::string_view text) {
  std::string out;
  // Each round of the loop appends one byte and consumes at least one, so the output never
  // outgrows this.
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    // The lead byte's top bits give the length of the sequence; 0 marks a byte that cannot start
    // one, such as a stray continuation byte.
    size_t length = lead < 0x80           ? 1
                    : (lead >> 5) == 0x6  ? 2
                    : (lead >> 4) == 0xE  ? 3
                    : (lead >> 3) == 0x1E ? 4
                                          : 0;
    char32_t cp = 0;
    bool valid = length != 0 && i + length <= text.size();
    if (valid) {
      // The mask keeps the payload bits of a longer sequence's lead: 0x1F, 0x0F or 0x07 for 2, 3
      // or 4 bytes. A single byte is taken whole, since 0x7F >> 1 would drop its bit 6. D0 81
      // gives 0x10, then 0x10 << 6 | 0x01 = U+0401, which is byte 0xA8.
      cp = length == 1 ? lead : lead & (0x7FU >> length);
      for (size_t k = 1; k < length; ++k) {
        const auto next = static_cast<unsigned char>(text[i + k]);
        if ((next & 0xC0) != 0x80) {
          valid = false;
          // Only the lead and its good continuation bytes are skipped, so the byte that broke the
          // sequence is read again as a new lead: E2 82 41 becomes "?A".
          length = k;
          break;
        }
        cp = (cp << 6) | (next & 0x3FU);
      }
    }
    const int byte = valid ? ByteOf(cp) : -1;
    out += byte < 0 ? '?' : static_cast<char>(byte);
    i += length == 0 ? 1 : length;
  }
  return out;
}

std::string Cp1251ToUtf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const char c : bytes) AppendUtf8(CodePointOf(static_cast<unsigned char>(c)), out);
  return out;
}

}  // namespace avalanche
