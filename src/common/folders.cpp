#include "common/folders.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>

#include "common/errors.hpp"
#include "common/interrupt.hpp"
#include "common/paths.hpp"
#include "common/staging.hpp"
#include "common/text_file.hpp"
#include "common/unique_fd.hpp"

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

// A listing of the open folder `fd`, which it takes over (closed on failure too); `path`
// names the folder in errors.
DirHandle listing_of(int fd, const std::string& path) {
  DirHandle dir(::fdopendir(fd));
  if (!dir) {
    const int error_number = errno;
    ::close(fd);
    throw_os_error(error_number, path);
  }
  return dir;
}

// Empties and removes the folder `name` inside the open folder `parent_fd`, without
// following links; `path` is its full path for errors. With a `pacer`, each removal counts
// toward the call's signal pacing, and an interrupted one runs the check and is tried again.
void remove_tree_at(int parent_fd, const std::string& name, const std::string& path,
                    InterruptPacer* pacer) {
  const auto remove = [pacer](int at, const std::string& entry, int flags) {
    if (pacer == nullptr) return ::unlinkat(at, entry.c_str(), flags);
    pacer->advance(InterruptPacer::kBytesPerEntry);
    return retry_interrupted([&] { return ::unlinkat(at, entry.c_str(), flags); });
  };
  const int fd = ::openat(parent_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) throw_os_error(errno, path);
  DirHandle dir = listing_of(fd, path);
  for (const std::string& child : read_names(dir.get(), path)) {
    const std::string child_path = path + "/" + child;
    struct stat info;
    if (::fstatat(fd, child.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
      throw_os_error(errno, child_path);
    }
    if (S_ISDIR(info.st_mode)) {
      remove_tree_at(fd, child, child_path, pacer);
    } else if (remove(fd, child, 0) != 0) {
      throw_os_error(errno, child_path);
    }
  }
  dir.reset();
  if (remove(parent_fd, name, AT_REMOVEDIR) != 0) throw_os_error(errno, path);
}

// remove_tree, paced by `pacer` when there is one.
void remove_whole_tree(const std::string& path, InterruptPacer* pacer) {
  struct stat info;
  if (::lstat(path.c_str(), &info) != 0) throw_os_error(errno, path);
  if (S_ISLNK(info.st_mode)) throw_os_error(ENOTDIR, path);
  remove_tree_at(AT_FDCWD, path, path, pacer);
}

// Whether the entry open at `fd` carries a flag that forbids removing it or changing it.
bool marked_unchangeable(int fd) {
  int flags = 0;
  return ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 &&
         (flags & (FS_IMMUTABLE_FL | FS_APPEND_FL)) != 0;
}

// The check of check_tree_removable for the folder open at `fd`, of status `info`.
void check_folder_removable(int fd, const struct stat& info, const std::string& path) {
  if (marked_unchangeable(fd)) throw_os_error(EPERM, path);
  const int listing_fd = ::dup(fd);
  if (listing_fd < 0) throw_os_error(errno, path);
  const std::vector<std::string> names = read_names(listing_of(listing_fd, path).get(), path);
  if (names.empty()) return;
  if (::faccessat(AT_FDCWD, path.c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
    throw_os_error(errno, path);
  }
  const uid_t me = ::geteuid();
  for (const std::string& child : names) {
    const std::string child_path = path + "/" + child;
    struct stat child_info;
    if (::fstatat(fd, child.c_str(), &child_info, AT_SYMLINK_NOFOLLOW) != 0) {
      throw_os_error(errno, child_path);
    }
    // In a sticky folder only the owner of an entry or of the folder may remove it.
    if ((info.st_mode & S_ISVTX) != 0 && me != 0 && child_info.st_uid != me && info.st_uid != me) {
      throw_os_error(EPERM, child_path);
    }
    const bool folder = S_ISDIR(child_info.st_mode);
    if (!folder && !S_ISREG(child_info.st_mode)) continue;  // links, pipes: no flags to read
    const UniqueFd child_fd(
        ::openat(fd, child.c_str(),
                 O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | (folder ? O_DIRECTORY : 0)));
    if (!child_fd.valid()) {
      if (folder) throw_os_error(errno, child_path);
      continue;  // an unreadable file shows no flags; its folder's permission decides
    }
    if (folder) {
      check_folder_removable(child_fd.get(), child_info, child_path);
    } else if (marked_unchangeable(child_fd.get())) {
      throw_os_error(EPERM, child_path);
    }
  }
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

void remove_tree(const std::string& path) { remove_whole_tree(path, nullptr); }

void remove_tree(const std::string& path, InterruptPacer& pacer) {
  remove_whole_tree(path, &pacer);
}

void check_tree_removable(const std::string& path) {
  struct stat info;
  if (::lstat(path.c_str(), &info) != 0) throw_os_error(errno, path);
  if (S_ISLNK(info.st_mode)) throw_os_error(ENOTDIR, path);
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) throw_os_error(errno, path);
  check_folder_removable(fd.get(), info, path);
}

void remove_if_file(const std::string& path) {
  if (is_regular_file(path) && ::unlink(path.c_str()) != 0 && errno != ENOENT) {
    throw_os_error(errno, path);
  }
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
