// Splitting printed text in tests.
#pragma once

#include <string>
#include <vector>

namespace avalanche::testing {

// The lines of text, without their line ends.
std::vector<std::string> Lines(const std::string& text);

// The whitespace-separated fields of line.
std::vector<std::string> Fields(const std::string& line);

}  // namespace avalanche::testing
