// Conversion between UTF-8 and the single-byte Windows-1251 code page in which
// the report file is written.
#pragma once

#include <string>
#include <string_view>

namespace avalanche {

// text (UTF-8) in Windows-1251; a character the code page lacks, or a broken
// UTF-8 sequence, becomes '?'.
std::string Utf8ToCp1251(std::string_view text);

// bytes (Windows-1251) in UTF-8; the one unassigned byte 0x98 becomes U+FFFD.
std::string Cp1251ToUtf8(std::string_view bytes);

}  // namespace avalanche
