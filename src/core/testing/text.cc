/*
 * Splits text with string streams: a final newline adds no extra line, empty lines stay as empty
 * strings, and runs of whitespace give no empty fields.
 */
#include "core/testing/text.h"

#include <sstream>

namespace avalanche::testing {

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::vector<std::string> Fields(const std::string& line) {
  std::vector<std::string> fields;
  std::istringstream in(line);
  for (std::string field; in >> field;) fields.push_back(field);
  return fields;
}

}  // namespace avalanche::testing
