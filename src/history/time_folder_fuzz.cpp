// Fuzzes the reading of time-folder names against a table of the host's own: every code
// point that its float() reads as a decimal digit or as white space, written by
// testdata/make_unicode_digit_table.py. Before the first input the library's digit table must
// agree with it on every code point. Then, for any bytes as a name: time_folder_value gives
// the value of "0.dddd" exactly when the name is valid UTF-8 made of an ASCII "0.", then four
// decimal digits of the table; and the warm start's reading (parse_python_float_utf8) gives
// what the ASCII reading gives for the name with each table digit written as its ASCII digit
// and each table space as a blank, and nothing for a name holding any other character beyond
// ASCII or bytes that are not UTF-8.
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/float_text.hpp"
#include "common/unicode_digits.hpp"
#include "history/time_folder.hpp"

namespace {

void check(bool holds) {
  if (!holds) __builtin_trap();
}

constexpr char32_t kCodePoints = 0x110000;
constexpr int8_t kNeither = -1;
constexpr int8_t kSpace = 10;

// What the host's float() makes of each code point: a digit value, kSpace or kNeither.
const std::vector<int8_t>& host_table() {
  static const std::vector<int8_t> table = [] {
    std::vector<int8_t> t(kCodePoints, kNeither);
    std::ifstream in(std::string(KELVANE_FUZZ_DATA_DIR) + "/unicode_decimal_and_space.tsv");
    check(in.good());
    std::string line;
    size_t entries = 0;
    while (std::getline(in, line)) {
      if (line.empty() || line[0] == '#') continue;
      const size_t tab = line.find('\t');
      check(tab != std::string::npos);
      const unsigned long cp = std::strtoul(line.substr(0, tab).c_str(), nullptr, 16);
      check(cp < kCodePoints);
      t[cp] = line[tab + 1] == 's' ? kSpace : static_cast<int8_t>(line[tab + 1] - '0');
      ++entries;
    }
    check(entries > 600);  // the whole table, not a part of it
    for (char32_t cp = 0; cp < kCodePoints; ++cp) {
      const int8_t expected = t[cp] == kSpace ? kNeither : t[cp];
      check(kelvane::decimal_digit_value(cp) == expected);
    }
    return t;
  }();
  return table;
}

// The code points of strict UTF-8 `text` (no overlong forms, surrogates or values beyond
// U+10FFFF), or nothing.
std::optional<std::u32string> decode(std::string_view text) {
  std::u32string out;
  for (size_t i = 0; i < text.size();) {
    const auto lead = static_cast<uint8_t>(text[i]);
    size_t length;
    char32_t cp;
    if (lead < 0x80) {
      length = 1, cp = lead;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2, cp = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3, cp = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4, cp = lead & 0x07;
    } else {
      return std::nullopt;
    }
    if (i + length > text.size()) return std::nullopt;
    for (size_t k = 1; k < length; ++k) {
      const auto next = static_cast<uint8_t>(text[i + k]);
      if ((next & 0xC0) != 0x80) return std::nullopt;
      cp = (cp << 6) | (next & 0x3F);
    }
    const bool overlong = (length == 3 && cp < 0x800) || (length == 4 && cp < 0x10000);
    if (overlong || (cp >= 0xD800 && cp <= 0xDFFF) || cp >= kCodePoints) return std::nullopt;
    out.push_back(cp);
    i += length;
  }
  return out;
}

bool same(std::optional<double> a, std::optional<double> b) {
  if (!a || !b) return !a && !b;
  return std::bit_cast<uint64_t>(*a) == std::bit_cast<uint64_t>(*b) ||
         (std::isnan(*a) && std::isnan(*b));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<int8_t>& table = host_table();
  const std::string_view name(reinterpret_cast<const char*>(data), size);
  const std::optional<std::u32string> code_points = decode(name);

  std::optional<double> folder;
  if (code_points && code_points->size() == 6 && (*code_points)[0] == U'0' &&
      (*code_points)[1] == U'.') {
    std::string ascii = "0.";
    for (size_t i = 2; i < 6; ++i) {
      const int8_t value = table[(*code_points)[i]];
      if (value < 0 || value > 9) break;
      ascii += static_cast<char>('0' + value);
    }
    if (ascii.size() == 6) folder = std::strtod(ascii.c_str(), nullptr);
  }
  check(same(kelvane::history::time_folder_value(name), folder));

  std::optional<double> warm_start;
  if (code_points) {
    std::string ascii;
    bool readable = true;
    for (const char32_t cp : *code_points) {
      if (cp < 0x7F) {
        ascii += static_cast<char>(cp);
      } else if (table[cp] == kSpace) {
        ascii += ' ';
      } else if (table[cp] >= 0) {
        ascii += static_cast<char>('0' + table[cp]);
      } else {
        readable = false;
      }
    }
    if (readable) warm_start = kelvane::parse_python_float(ascii);
  }
  check(same(kelvane::parse_python_float_utf8(name), warm_start));
  return 0;
}
