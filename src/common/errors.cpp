#include "common/errors.hpp"

#include <cstring>

namespace kelvane {

std::string errno_text(int error_number) {
  char buffer[256];
  // The GNU strerror_r returns the text, which may or may not live in `buffer`.
  return std::string(strerror_r(error_number, buffer, sizeof buffer));
}

OsError::OsError(int error_number, std::string path)
    : Error("[Errno " + std::to_string(error_number) + "] " + errno_text(error_number) + ": '" +
            path + "'"),
      error_number_(error_number),
      path_(std::move(path)) {}

void throw_os_error(int error_number, std::string_view path) {
  throw OsError(error_number, std::string(path));
}

}  // namespace kelvane
