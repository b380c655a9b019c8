// Numbers as the report writes them.
#pragma once

#include <string>

namespace avalanche {

// The general format with 15 significant digits: the exact value rounded to
// at most 15 digits, a value exactly halfway away from zero (26829/65536
// gives "0.409378051757813"), trailing zeros dropped; fixed notation for
// decimal exponents e (value = 0.d1d2... * 10^e) from -3 to 15, otherwise
// d1[sep digits]E[-]x with x = |e - 1|. 0.0001 gives "0.0001", 0.00001
// "1E-5", 1e15 "1E15", 1/3 "0.333333333333333", zero "0". NaN and
// infinities are written "NAN", "INF" and "-INF". The process's C locale
// plays no part.
std::string FormatGeneral(double value, char decimal_separator);

}  // namespace avalanche
