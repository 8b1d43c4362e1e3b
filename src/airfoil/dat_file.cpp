#include "airfoil/dat_file.hpp"

#include <cerrno>
#include <sys/stat.h>

#include "common/atomic_file.hpp"
#include "common/errors.hpp"

namespace kelvane::airfoil {
namespace {

bool is_directory(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// The directory part of `path`: empty for a bare file name, "/" for a file in the root.
std::string parent_of(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return "";
  const size_t end = path.find_last_not_of('/', slash);
  return end == std::string::npos ? "/" : path.substr(0, end + 1);
}

// mkdir -p: creates `directory` and its missing ancestors; an existing directory is fine.
void make_directories(const std::string& directory) {
  if (directory.empty()) return;
  if (::mkdir(directory.c_str(), 0777) == 0) return;
  int error_number = errno;
  if (error_number == ENOENT) {
    const std::string parent = parent_of(directory);
    if (!parent.empty() && parent != directory) {
      make_directories(parent);
      if (::mkdir(directory.c_str(), 0777) == 0) return;
      error_number = errno;
    }
  }
  if (!is_directory(directory)) throw_os_error(error_number, directory);
}

}  // namespace

void write_airfoil_dat_file(const std::string& path, std::string_view text,
                            bool create_parent_directories) {
  if (create_parent_directories) make_directories(parent_of(path));
  replace_file_atomically(path, text);
}

}  // namespace kelvane::airfoil
