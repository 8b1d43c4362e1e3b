// Reads one 64-bit pattern in hexadecimal per line and prints the double's repr text and
// 16-digit general text, separated by a tab. Used by the Python tests.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

#include "common/float_text.hpp"

int main() {
  std::string line;
  while (std::getline(std::cin, line)) {
    uint64_t bits = std::stoull(line, nullptr, 16);
    double value;
    std::memcpy(&value, &bits, sizeof value);
    std::cout << kelvane::python_repr(value) << '\t' << kelvane::format_g16(value) << '\n';
  }
  return 0;
}
