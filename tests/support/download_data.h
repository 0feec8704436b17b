// Data for download tests that check what a module kept: a byte pattern that tells offsets
// apart, and a file read whole. Header-only, for tests outside the support library too.
#pragma once

#include <cstddef>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace morvex::test {

inline std::vector<unsigned char> Pattern(size_t length, unsigned seed) {
  std::vector<unsigned char> bytes(length);
  for (size_t i = 0; i < length; ++i)
    bytes[i] = static_cast<unsigned char>((i * 131 + seed * 17 + (i >> 8)) & 0xFF);
  return bytes;
}

inline std::vector<unsigned char> ReadWholeFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::vector<unsigned char>(std::istreambuf_iterator<char>(file),
                                    std::istreambuf_iterator<char>());
}

}  // namespace morvex::test
