#include "common/folders.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "common/errors.hpp"
#include "common/text_file.hpp"

namespace kelvane {
namespace {

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

// Reads every entry name of an open folder; `path` names it in errors.
std::vector<std::string> read_names(DIR* dir, const std::string& path) {
  std::vector<std::string> names;
  while (true) {
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr) {
      if (errno != 0) throw_os_error(errno, path);
      return names;
    }
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
}

// Empties and removes the folder `name` inside the open folder `parent_fd`, without
// following links; `path` is its full path for errors.
void remove_tree_at(int parent_fd, const std::string& name, const std::string& path) {
  const int fd = ::openat(parent_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) throw_os_error(errno, path);
  DirHandle dir(::fdopendir(fd));
  if (!dir) {
    const int error_number = errno;
    ::close(fd);
    throw_os_error(error_number, path);
  }
  for (const std::string& child : read_names(dir.get(), path)) {
    const std::string child_path = path + "/" + child;
    struct stat info;
    if (::fstatat(fd, child.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
      throw_os_error(errno, child_path);
    }
    if (S_ISDIR(info.st_mode)) {
      remove_tree_at(fd, child, child_path);
    } else if (::unlinkat(fd, child.c_str(), 0) != 0) {
      throw_os_error(errno, child_path);
    }
  }
  dir.reset();
  if (::unlinkat(parent_fd, name.c_str(), AT_REMOVEDIR) != 0) throw_os_error(errno, path);
}

}  // namespace

std::vector<std::string> list_folder(const std::string& path) {
  DirHandle dir(::opendir(path.c_str()));
  if (!dir) throw_os_error(errno, path);
  return read_names(dir.get(), path);
}

bool is_folder(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool exists(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0;
}

void remove_tree(const std::string& path) {
  struct stat info;
  if (::lstat(path.c_str(), &info) != 0) throw_os_error(errno, path);
  if (S_ISLNK(info.st_mode)) throw_os_error(ENOTDIR, path);
  remove_tree_at(AT_FDCWD, path, path);
}

void remove_if_file(const std::string& path) {
  if (is_regular_file(path) && ::unlink(path.c_str()) != 0) throw_os_error(errno, path);
}

}  // namespace kelvane
