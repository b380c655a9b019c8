// Hex strings for known-answer tables.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace avalanche::testing {

// "0a1b..." to bytes; the string must have an even number of hex digits.
std::vector<uint8_t> FromHex(std::string_view hex);

// Bytes to lowercase hex, byte 0 first.
std::string ToHex(const uint8_t* bytes, size_t size);

template <typename Container>
std::string ToHex(const Container& bytes) {
  return ToHex(bytes.data(), bytes.size());
}

}  // namespace avalanche::testing
