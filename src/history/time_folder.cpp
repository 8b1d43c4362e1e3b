/*
 * Finds a case's latest time folder. time_folder_value accepts only an ASCII "0." followed by
 * exactly four decimal digits, each read by decimal_digit_at and possibly several bytes long, and
 * then converts the whole name. detect_latest_time_folder lists the case directory and keeps the
 * folder entry with the highest value.
 */
#include "history/time_folder.hpp"

#include <dirent.h>

#include <cerrno>
#include <memory>

#include "common/errors.hpp"
#include "common/float_text.hpp"
#include "common/folders.hpp"
#include "common/paths.hpp"
#include "common/unicode_digits.hpp"

namespace kelvane::history {
namespace {

struct CloseDir {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

}  // namespace

std::optional<double> time_folder_value(std::string_view name) {
  // Bytes that are not UTF-8 (an overlong "0" too) are no digit: the host reads them as
  // escapes.
  if (!name.starts_with("0.")) return std::nullopt;
  size_t pos = 2;
  for (int k = 0; k < 4; ++k) {
    const DigitAt digit = decimal_digit_at(name, pos);
    if (digit.value < 0) return std::nullopt;
    // A digit can span several bytes: "0." plus four two-byte Arabic-Indic digits ends at pos 10,
    // the name's full size.
    pos += digit.length;
  }
  if (pos != name.size()) return std::nullopt;
  return parse_python_float_utf8(name);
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
    // The strict comparison keeps the first listed of equal values; latest_value is only read once
    // latest_name is set.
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
