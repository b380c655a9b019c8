/*
 * Parses paragraphs of name = value lines into TestVector records in a single pass. Each trimmed
 * line ends the current vector, is skipped as a comment, or is split and stored in the last
 * vector. The first bad line throws, so a caller never gets a partial list.
 */
#include "core/testing/vector_file.h"

#include <fstream>
#include <stdexcept>
#include <string_view>

namespace avalanche::testing {
namespace {

std::string_view Trimmed(std::string_view text) {
  const size_t first = text.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  const size_t last = text.find_last_not_of(" \t\r");
  return text.substr(first, last - first + 1);
}

}  // namespace

const std::string& TestVector::At(const std::string& name) const {
  const auto field = fields.find(name);
  if (field == fields.end()) {
    throw std::runtime_error("the vector of line " + std::to_string(line) + " has no " + name);
  }
  return field->second;
}

std::vector<TestVector> ReadVectorFile(const std::string& path) {
  std::ifstream in(path);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::vector<TestVector> vectors;
  bool in_vector = false;
  std::string text;
  for (int line = 1; std::getline(in, text); ++line) {
    const std::string_view trimmed = Trimmed(text);
    if (trimmed.empty()) {
      in_vector = false;
      continue;
    }
    // A comment leaves in_vector as it is, so it does not part a vector.
    if (trimmed.front() == '#') continue;
    const auto fail = [&](const std::string& why) {
      return std::runtime_error(path + ":" + std::to_string(line) + ": " + why);
    };
    const size_t equals = trimmed.find('=');
    if (equals == std::string_view::npos) throw fail("not name = value");
    const std::string name(Trimmed(trimmed.substr(0, equals)));
    if (name.empty()) throw fail("no name before =");
    if (!in_vector) {
      // A vector starts at its first field, so several empty lines in a row make no empty vectors.
      vectors.push_back({line, {}});
      in_vector = true;
    }
    if (!vectors.back().fields.emplace(name, Trimmed(trimmed.substr(equals + 1))).second) {
      throw fail(name + " given twice");
    }
  }
  // getline stops at the end of the file and on a read error alike; bad() tells them apart.
  if (in.bad()) throw std::runtime_error("cannot read " + path);
  return vectors;
}

}  // namespace avalanche::testing
