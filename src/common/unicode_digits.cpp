#include "common/unicode_digits.hpp"

#include <algorithm>
#include <array>

#include "common/text_file.hpp"

namespace kelvane {
namespace {

// The code points of digit zero of every run of ten decimal digits; each run holds the
// digits 0 to 9 in order.
constexpr std::array<char32_t, 66> kDigitZeros = {
    0x30,    0x660,   0x6f0,   0x7c0,   0x966,   0x9e6,   0xa66,   0xae6,   0xb66,   0xbe6,
    0xc66,   0xce6,   0xd66,   0xde6,   0xe50,   0xed0,   0xf20,   0x1040,  0x1090,  0x17e0,
    0x1810,  0x1946,  0x19d0,  0x1a80,  0x1a90,  0x1b50,  0x1bb0,  0x1c40,  0x1c50,  0xa620,
    0xa8d0,  0xa900,  0xa9d0,  0xa9f0,  0xaa50,  0xabf0,  0xff10,  0x104a0, 0x10d30, 0x11066,
    0x110f0, 0x11136, 0x111d0, 0x112f0, 0x11450, 0x114d0, 0x11650, 0x116c0, 0x11730, 0x118e0,
    0x11950, 0x11c50, 0x11d50, 0x11da0, 0x16a60, 0x16ac0, 0x16b50, 0x1d7ce, 0x1d7d8, 0x1d7e2,
    0x1d7ec, 0x1d7f6, 0x1e140, 0x1e2f0, 0x1e950, 0x1fbf0};

// The code point of the well-formed UTF-8 character of `length` bytes at `pos`.
char32_t code_point_at(std::string_view text, size_t pos, size_t length) {
  const auto lead = static_cast<unsigned char>(text[pos]);
  char32_t cp = length == 1 ? lead : lead & (0x7F >> length);
  for (size_t k = 1; k < length; ++k)
    cp = (cp << 6) | (static_cast<unsigned char>(text[pos + k]) & 0x3F);
  return cp;
}

}  // namespace

int decimal_digit_value(char32_t code_point) {
  const auto it = std::upper_bound(kDigitZeros.begin(), kDigitZeros.end(), code_point);
  if (it == kDigitZeros.begin()) return -1;
  const char32_t zero = *(it - 1);
  return code_point - zero < 10 ? static_cast<int>(code_point - zero) : -1;
}

DigitAt decimal_digit_at(std::string_view text, size_t pos) {
  const size_t length = utf8_sequence_length(text, pos);
  if (length == 0) return {};
  const int value = decimal_digit_value(code_point_at(text, pos, length));
  return value < 0 ? DigitAt{} : DigitAt{value, length};
}

}  // namespace kelvane
