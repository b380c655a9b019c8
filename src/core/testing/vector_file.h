// Files of test vectors, one vector per paragraph of "name = value" lines:
//   # a comment line
//   key = 000102...
//   in = 00112233...
//   rounds = 32
//   out = 6aaa41...
// Vectors are parted by one or more empty lines; spaces around the name and
// the value do not count.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace avalanche::testing {

struct TestVector {
  int line = 0;  // where the vector starts in its file, from 1
  std::map<std::string, std::string> fields;

  // The value of field name; std::runtime_error naming the vector's line when
  // it has none.
  const std::string& At(const std::string& name) const;
};

// Every vector of the file at path, in file order. std::runtime_error with
// the path and the line when the file cannot be read, a line is neither empty,
// a comment nor "name = value", a name is empty or a vector names a field
// twice.
std::vector<TestVector> ReadVectorFile(const std::string& path);

}  // namespace avalanche::testing
