// Whole numbers on the command line: plain decimal, read the same under every
// locale.
#pragma once

#include <CLI/CLI.hpp>
#include <climits>
#include <string>
#include <string_view>

namespace avalanche::cli {

// Reads text as a plain decimal integer from lo to hi: one or more digits '0'
// to '9', after a '-' for a negative value. Leading zeros do not make it
// octal: "010" is 10. A '+', spaces, a base prefix ("0x10"), an exponent or a
// digit group separator make it no number. std::invalid_argument otherwise,
// whose message quotes the text: "'0x10' is not a plain decimal integer", or
// "Value 600 not in range 8 to 512" (also for "-0" when lo is not negative).
int ParseDecimal(std::string_view text, int lo = INT_MIN, int hi = INT_MAX);

// Adds option name to app: its value is read with ParseDecimal(value, lo, hi)
// into target when parsing ends, and a text that it refuses is a
// CLI::ValidationError naming the option. The help shows no default.
CLI::Option* AddDecimalOption(CLI::App& app, const std::string& name, int& target,
                              const std::string& description, int lo = INT_MIN, int hi = INT_MAX);

}  // namespace avalanche::cli
