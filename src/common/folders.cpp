#include "common/folders.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <memory>

#include "common/errors.hpp"
#include "common/paths.hpp"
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

std::string staging_path(const std::string& folder) {
  unsigned char bits[6] = {};
  if (::getrandom(bits, sizeof bits, 0) != static_cast<ssize_t>(sizeof bits)) {
    // No random bytes: the time still varies the name; the exclusive creation that follows
    // keeps an existing entry safe either way.
    unsigned long long seed = static_cast<unsigned long long>(
        std::chrono::steady_clock::now().time_since_epoch().count());
    for (unsigned char& b : bits) {
      b = static_cast<unsigned char>(seed);
      seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
      b ^= static_cast<unsigned char>(seed >> 56);
    }
  }
  std::string name = ".staging-";
  static constexpr char kHex[] = "0123456789abcdef";
  for (unsigned char b : bits) {
    name += kHex[b >> 4];
    name += kHex[b & 15];
  }
  return join_path(folder, name);
}

std::string create_staging_folder(const std::string& parent) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string path = staging_path(parent);
    if (::mkdir(path.c_str(), 0700) == 0) return path;
    if (errno != EEXIST) throw_os_error(errno, parent.empty() ? "." : parent);
  }
  throw_os_error(EEXIST, parent.empty() ? "." : parent);
}

void exchange_names(const std::string& a, const std::string& b) {
  if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0) return;
  if (errno != EINVAL && errno != ENOSYS) throw_os_error(errno, b);
  const std::string aside = staging_path(dir_name(b));
  if (::rename(b.c_str(), aside.c_str()) != 0) throw_os_error(errno, b);
  if (::rename(a.c_str(), b.c_str()) != 0) {
    const int error_number = errno;
    ::rename(aside.c_str(), b.c_str());
    throw_os_error(error_number, b);
  }
  if (::rename(aside.c_str(), a.c_str()) != 0) throw_os_error(errno, b);
}

}  // namespace kelvane
