// Used by the Python tests to hold the float texts to the interpreter's own.
//   float_text_probe          reads one 64-bit pattern in hexadecimal per line and prints the
//                             double's repr text and 16-digit general text, separated by a tab;
//   float_text_probe --read   reads one text per line, its UTF-8 bytes in hexadecimal, and
//                             prints the repr text of the number parse_python_float_utf8 reads
//                             from it, or "-" when it reads none.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <string_view>

#include "common/float_text.hpp"

namespace {

std::string from_hex(std::string_view hex) {
  std::string bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  }
  return bytes;
}

}  // namespace

int main(int argc, char** argv) {
  const bool read = argc > 1 && std::string_view(argv[1]) == "--read";
  std::ios::sync_with_stdio(false);
  std::string line;
  while (std::getline(std::cin, line)) {
    if (read) {
      const std::optional<double> value = kelvane::parse_python_float_utf8(from_hex(line));
      std::cout << (value ? kelvane::python_repr(*value) : "-") << '\n';
      continue;
    }
    uint64_t bits = std::stoull(line, nullptr, 16);
    double value;
    std::memcpy(&value, &bits, sizeof value);
    std::cout << kelvane::python_repr(value) << '\t' << kelvane::format_g16(value) << '\n';
  }
  return 0;
}
