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
#include <utility>

#include "common/errors.hpp"
#include "common/interrupt.hpp"
#include "common/paths.hpp"
#include "common/regular_file.hpp"
#include "common/unique_fd.hpp"

namespace kelvane {
namespace {

// Creates a new, empty file in `directory` named after `base` with a random ending, opened
// for writing; the name goes to `name`. It is created with 0666 and the kernel takes the
// file-creation mask off, so the mask itself is never changed, which would affect files
// that other threads create meanwhile. Returns an invalid descriptor with errno set when
// no file can be created.
UniqueFd create_temporary(const std::string& directory, std::string_view base,
                          std::string& name) {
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
    UniqueFd fd(retry_interrupted(
        [&] { return ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666); }));
    if (fd.valid() || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return UniqueFd();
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

// Rewrites `path` where it stands, as opening it for writing would: truncated, written and
// closed. Owner, mode, other hard links and the directory entry all stay; a reader may see
// the file part written, and a failed write leaves it so. A file that has become a named
// pipe or another special file meanwhile is refused, never waited on.
void rewrite_in_place(const std::string& path, std::string_view content) {
  UniqueFd fd = open_regular_file(path, O_WRONLY | O_CREAT | O_TRUNC);
  if (!write_all(fd.get(), content)) throw_os_error(errno, path);
  if (const int error_number = fd.close(); error_number != 0) throw_os_error(error_number, path);
}

// The new file being written beside the one it replaces: removed again unless it has been
// renamed into place, also when an exception (a signal handler's) ends the replacement.
class TemporaryFile {
 public:
  TemporaryFile(UniqueFd fd, std::string name) : fd_(std::move(fd)), name_(std::move(name)) {}
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  ~TemporaryFile() {
    fd_.reset();
    if (!installed_) ::unlink(name_.c_str());
  }
  int fd() const { return fd_.get(); }
  // Closes the file; returns close's errno, or 0.
  int close() { return fd_.close(); }
  // Renames the closed file to `path`; returns rename's errno, or 0.
  int install(const std::string& path) {
    if (::rename(name_.c_str(), path.c_str()) != 0) return errno;
    installed_ = true;
    return 0;
  }

 private:
  UniqueFd fd_;
  std::string name_;
  bool installed_ = false;
};

}  // namespace

void replace_file_atomically(const std::string& requested_path, std::string_view content) {
  // A link is followed, as opening the file for writing would follow it: the file it
  // points to is replaced, the link stays.
  const std::string path = write_target(requested_path);
  // Only a regular file is replaced: a named pipe, a device or a socket keeps its place
  // (renaming over it would remove it, opening it could wait without end).
  refuse_special_file(requested_path);
  // A file that may not be written keeps its content, as opening it for writing would fail.
  if (::access(path.c_str(), F_OK) == 0 && ::access(path.c_str(), W_OK) != 0) {
    throw_os_error(errno, requested_path);
  }
  struct stat existing;
  const bool exists = ::stat(path.c_str(), &existing) == 0;
  // Renaming a new file over one name of several would part it from the others.
  if (exists && existing.st_nlink > 1) return rewrite_in_place(path, content);
  const size_t slash = path.rfind('/');
  const std::string directory = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  std::string name;
  UniqueFd fd = create_temporary(directory, base_name(path), name);
  if (!fd.valid()) {
    // The directory takes no new entry, but the file itself may still be writable.
    if (errno == EACCES || errno == EPERM || errno == EROFS) {
      return rewrite_in_place(path, content);
    }
    throw_os_error(errno, path);
  }
  TemporaryFile temporary(std::move(fd), std::move(name));
  if (exists) {
    // The owner first: a change of owner clears the set-user-ID and set-group-ID bits
    // that the mode below sets again.
    struct stat created;
    if (::fstat(temporary.fd(), &created) != 0) throw_os_error(errno, path);
    if ((created.st_uid != existing.st_uid || created.st_gid != existing.st_gid) &&
        ::fchown(temporary.fd(), existing.st_uid, existing.st_gid) != 0) {
      // Only the owner's own rewrite keeps the owner.
      return rewrite_in_place(path, content);
    }
    if (::fchmod(temporary.fd(), existing.st_mode & 07777) != 0) throw_os_error(errno, path);
  }
  if (!write_all(temporary.fd(), content)) throw_os_error(errno, path);
  if (::fsync(temporary.fd()) != 0) throw_os_error(errno, path);
  if (const int error_number = temporary.close(); error_number != 0) {
    throw_os_error(error_number, path);
  }
  if (const int error_number = temporary.install(path); error_number != 0) {
    throw_os_error(error_number, path);
  }
}

}  // namespace kelvane
