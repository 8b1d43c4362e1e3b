#include "history/time_folder.hpp"

#include <dirent.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "common/errors.hpp"
#include "common/folders.hpp"
#include "common/paths.hpp"
#include "common/text_file.hpp"

namespace kelvane::history {
namespace {

// The code points of digit zero of every run of ten Unicode decimal digits (category Nd,
// Unicode 14 as the host knows it); each run holds the digits 0 to 9 in order.
constexpr std::array<char32_t, 66> kDigitZeros = {
    0x30,    0x660,   0x6f0,   0x7c0,   0x966,   0x9e6,   0xa66,   0xae6,   0xb66,   0xbe6,
    0xc66,   0xce6,   0xd66,   0xde6,   0xe50,   0xed0,   0xf20,   0x1040,  0x1090,  0x17e0,
    0x1810,  0x1946,  0x19d0,  0x1a80,  0x1a90,  0x1b50,  0x1bb0,  0x1c40,  0x1c50,  0xa620,
    0xa8d0,  0xa900,  0xa9d0,  0xa9f0,  0xaa50,  0xabf0,  0xff10,  0x104a0, 0x10d30, 0x11066,
    0x110f0, 0x11136, 0x111d0, 0x112f0, 0x11450, 0x114d0, 0x11650, 0x116c0, 0x11730, 0x118e0,
    0x11950, 0x11c50, 0x11d50, 0x11da0, 0x16a60, 0x16ac0, 0x16b50, 0x1d7ce, 0x1d7d8, 0x1d7e2,
    0x1d7ec, 0x1d7f6, 0x1e140, 0x1e2f0, 0x1e950, 0x1fbf0};

// Decodes the UTF-8 character at `pos`; returns its length in bytes, 0 when malformed.
size_t decode_utf8(std::string_view text, size_t pos, char32_t* code_point) {
  const auto lead = static_cast<unsigned char>(text[pos]);
  size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
  if (length == 0 || pos + length > text.size()) return 0;
  char32_t cp = length == 1 ? lead : lead & (0x7F >> length);
  for (size_t k = 1; k < length; ++k) {
    const auto next = static_cast<unsigned char>(text[pos + k]);
    if ((next & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (next & 0x3F);
  }
  *code_point = cp;
  return length;
}

// The value 0-9 of a decimal digit, or -1.
int digit_value(char32_t cp) {
  auto it = std::upper_bound(kDigitZeros.begin(), kDigitZeros.end(), cp);
  if (it == kDigitZeros.begin()) return -1;
  const char32_t zero = *(it - 1);
  return cp - zero < 10 ? static_cast<int>(cp - zero) : -1;
}

struct CloseDir {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

}  // namespace

std::optional<double> time_folder_value(std::string_view name) {
  // The host reads bytes that are not UTF-8 (an overlong "0" too) as escapes, never digits.
  if (name.size() < 6 || name.substr(0, 2) != "0." || !is_valid_utf8(name)) return std::nullopt;
  std::string ascii = "0.";
  size_t pos = 2;
  for (int k = 0; k < 4; ++k) {
    char32_t cp = 0;
    const size_t length = pos < name.size() ? decode_utf8(name, pos, &cp) : 0;
    const int digit = length == 0 ? -1 : digit_value(cp);
    if (digit < 0) return std::nullopt;
    ascii.push_back(static_cast<char>('0' + digit));
    pos += length;
  }
  if (pos != name.size()) return std::nullopt;
  return std::strtod(ascii.c_str(), nullptr);
}

std::string detect_latest_time_folder(const std::string& case_dir) {
  std::unique_ptr<DIR, CloseDir> dir(::opendir(case_dir.c_str()));
  if (!dir) throw_os_error(errno, case_dir);
  std::optional<std::string> latest_name;
  double latest_value = 0.0;
  while (const dirent* entry = ::readdir(dir.get())) {
    const std::string_view name(entry->d_name);
    if (name == "." || name == "..") continue;
    const std::optional<double> value = time_folder_value(name);
    if (!value || !is_folder(join_path(case_dir, name))) continue;
    if (!latest_name || *value > latest_value) {
      latest_name = std::string(name);
      latest_value = *value;
    }
  }
  if (!latest_name) {
    throw FileNotFoundError(
        "No optimization time folders like `0.0001` were found in case directory: " + case_dir);
  }
  return *latest_name;
}

}  // namespace kelvane::history
