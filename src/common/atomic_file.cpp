#include "common/atomic_file.hpp"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>

#include "common/errors.hpp"
#include "common/paths.hpp"

namespace kelvane {
namespace {

// Creates a new, empty file in `directory` named after `base` with a random ending, opened
// for writing; the name goes to `name`. It is created with 0666 and the kernel takes the
// file-creation mask off, so the mask itself is never changed, which would affect files
// that other threads create meanwhile.
int create_temporary(const std::string& directory, std::string_view base, std::string& name) {
  static constexpr std::string_view kLetters =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  for (int attempt = 0; attempt < 100; ++attempt) {
    unsigned char bits[6];
    if (::getrandom(bits, sizeof bits, 0) != static_cast<ssize_t>(sizeof bits)) {
      // No random bytes: the clock, the process and the attempt still vary the name, and
      // the exclusive creation below keeps an existing file safe either way.
      unsigned long long seed = static_cast<unsigned long long>(
                                    std::chrono::steady_clock::now().time_since_epoch().count()) ^
                                (static_cast<unsigned long long>(::getpid()) << 20) ^
                                static_cast<unsigned>(attempt);
      for (unsigned char& b : bits) {
        b = static_cast<unsigned char>(seed);
        seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
        b ^= static_cast<unsigned char>(seed >> 56);
      }
    }
    name = directory + "." + std::string(base) + ".tmp";
    for (unsigned char b : bits) name += kLetters[b % kLetters.size()];
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

// The file that opening `path` for writing would write: `path` itself or, for a symbolic
// link, the end of its chain of links, also when that end does not exist yet (opening
// would create it). Throws OsError(ELOOP) for a chain too long to follow, as opening would.
std::string write_target(const std::string& path) {
  std::string current = path;
  for (int hops = 0; hops < 40; ++hops) {
    struct stat info;
    if (::lstat(current.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return current;
    std::string target(PATH_MAX + 1, '\0');
    const ssize_t n = ::readlink(current.c_str(), target.data(), target.size());
    if (n < 0 || static_cast<size_t>(n) >= target.size()) return current;
    target.resize(static_cast<size_t>(n));
    const size_t slash = current.rfind('/');
    if (target.front() != '/' && slash != std::string::npos) {
      target.insert(0, current, 0, slash + 1);
    }
    current = std::move(target);
  }
  throw_os_error(ELOOP, path);
}

// Writes all of `content` to `fd`; false with errno set when a write fails.
bool write_all(int fd, std::string_view content) {
  size_t written = 0;
  while (written < content.size()) {
    const ssize_t n = ::write(fd, content.data() + written, content.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    written += static_cast<size_t>(n);
  }
  return true;
}

// Rewrites `path` where it stands, as opening it for writing would: truncated, written and
// closed. Owner, mode, other hard links and the directory entry all stay; a reader may see
// the file part written, and a failed write leaves it so.
void rewrite_in_place(const std::string& path, std::string_view content) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) throw_os_error(errno, path);
  if (!write_all(fd, content)) {
    const int error_number = errno;
    ::close(fd);
    throw_os_error(error_number, path);
  }
  if (::close(fd) != 0) throw_os_error(errno, path);
}

}  // namespace

void replace_file_atomically(const std::string& requested_path, std::string_view content) {
  // A link is followed, as opening the file for writing would follow it: the file it
  // points to is replaced, the link stays.
  const std::string path = write_target(requested_path);
  // A file that may not be written keeps its content, as opening it for writing would fail.
  if (::access(path.c_str(), F_OK) == 0 && ::access(path.c_str(), W_OK) != 0) {
    throw_os_error(errno, requested_path);
  }
  struct stat existing;
  const bool exists = ::stat(path.c_str(), &existing) == 0;
  // Renaming a new file over one name of several would part it from the others.
  if (exists && S_ISREG(existing.st_mode) && existing.st_nlink > 1) {
    return rewrite_in_place(path, content);
  }
  const size_t slash = path.rfind('/');
  const std::string directory = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  std::string temporary;
  int fd = create_temporary(directory, base_name(path), temporary);
  if (fd < 0) {
    // The directory takes no new entry, but the file itself may still be writable.
    if (errno == EACCES || errno == EPERM || errno == EROFS) {
      return rewrite_in_place(path, content);
    }
    throw_os_error(errno, path);
  }

  auto discard = [&] {
    ::close(fd);
    ::unlink(temporary.c_str());
  };
  auto fail = [&](int error_number) {
    discard();
    throw_os_error(error_number, path);
  };
  if (exists) {
    // The owner first: a change of owner clears the set-user-ID and set-group-ID bits
    // that the mode below sets again.
    struct stat created;
    if (::fstat(fd, &created) != 0) fail(errno);
    if ((created.st_uid != existing.st_uid || created.st_gid != existing.st_gid) &&
        ::fchown(fd, existing.st_uid, existing.st_gid) != 0) {
      // Only the owner's own rewrite keeps the owner.
      discard();
      return rewrite_in_place(path, content);
    }
    if (::fchmod(fd, existing.st_mode & 07777) != 0) fail(errno);
  }
  if (!write_all(fd, content)) fail(errno);
  if (::fsync(fd) != 0) fail(errno);
  if (::close(fd) != 0) {
    int error_number = errno;
    ::unlink(temporary.c_str());
    throw_os_error(error_number, path);
  }
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    int error_number = errno;
    ::unlink(temporary.c_str());
    throw_os_error(error_number, path);
  }
}

}  // namespace kelvane
