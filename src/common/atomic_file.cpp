#include "common/atomic_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>

#include "common/errors.hpp"
#include "common/folders.hpp"
#include "common/interrupt.hpp"
#include "common/paths.hpp"
#include "common/regular_file.hpp"
#include "common/staging.hpp"

namespace kelvane {
namespace {}  // namespace

FileReplacement::FileReplacement(const std::string& path)
    : path_(path), target_(write_target(path)) {
  // Only a regular file is replaced: a named pipe, a device or a socket keeps its place
  // (renaming over it would remove it, opening it could wait without end).
  refuse_special_file(path_);
  // A file that may not be written keeps its content, as opening it for writing would fail.
  if (::access(target_.c_str(), F_OK) == 0 && ::access(target_.c_str(), W_OK) != 0) {
    throw_os_error(errno, path_);
  }
  struct stat existing;
  const bool exists = ::stat(target_.c_str(), &existing) == 0;
  // Renaming a new file over one name of several would part it from the others.
  const bool shared = exists && S_ISREG(existing.st_mode) && existing.st_nlink > 1;
  if (!shared) {
    // What killed writers left in this folder goes first, so that it never accumulates.
    remove_stale_staging(dir_name(target_));
    // Created with 0666, of which the kernel takes the file-creation mask off: the mask
    // itself is never changed, which would affect files that other threads create meanwhile.
    try {
      held_ = create_staging_file(dir_name(target_), 0666);
      temporary_ = held_.path();
      fd_.reset(::fcntl(held_.fd(), F_DUPFD_CLOEXEC, 0));
      if (!fd_.valid()) throw_os_error(errno, path_);
    } catch (const OsError& e) {
      discard_temporary();
      // The directory takes no new entry, but the file itself may still be writable.
      const int error_number = e.error_number();
      if (error_number != EACCES && error_number != EPERM && error_number != EROFS) {
        throw_os_error(error_number, path_);
      }
    }
    if (fd_.valid() && exists && !take_over_metadata(existing)) {
      // Only the owner's own rewrite keeps the owner.
      discard_temporary();
    }
  }
  if (!fd_.valid()) open_in_place();
}

FileReplacement::~FileReplacement() {
  if (committed_) return;
  fd_.reset();
  if (!temporary_.empty()) ::unlink(temporary_.c_str());
  held_.release();
  if (created_in_place_) ::unlink(target_.c_str());
}

void FileReplacement::write(std::string_view content) {
  if (temporary_.empty()) {
    in_place_content_.assign(content);
    return;
  }
  if (::lseek(fd_.get(), 0, SEEK_SET) != 0 || ::ftruncate(fd_.get(), 0) != 0 ||
      !write_all(fd_.get(), content)) {
    throw_os_error(errno, path_);
  }
}

void FileReplacement::commit() {
  if (temporary_.empty()) {
    // In place: truncated, written and closed, as opening the file for writing would.
    if (::ftruncate(fd_.get(), 0) != 0 || !write_all(fd_.get(), in_place_content_)) {
      throw_os_error(errno, path_);
    }
    created_in_place_ = false;  // the file is the caller's now, even when closing fails
    if (const int error_number = fd_.close()) throw_os_error(error_number, path_);
    committed_ = true;
    return;
  }
  if (::fsync(fd_.get()) != 0) throw_os_error(errno, path_);
  if (const int error_number = fd_.close()) throw_os_error(error_number, path_);
  if (!held_.in_place()) throw_os_error(ENOENT, path_);  // changed under this call
  if (::rename(temporary_.c_str(), target_.c_str()) != 0) throw_os_error(errno, path_);
  held_.release();
  committed_ = true;
}

// Gives the temporary file the owner, group and permission bits of the file it replaces;
// false when the owner and group cannot be given.
bool FileReplacement::take_over_metadata(const struct stat& existing) {
  // The owner first: a change of owner clears the set-user-ID and set-group-ID bits that the
  // mode below sets again.
  struct stat created;
  if (::fstat(fd_.get(), &created) != 0) throw_os_error(errno, path_);
  if ((created.st_uid != existing.st_uid || created.st_gid != existing.st_gid) &&
      ::fchown(fd_.get(), existing.st_uid, existing.st_gid) != 0) {
    return false;
  }
  if (::fchmod(fd_.get(), existing.st_mode & 07777) != 0) throw_os_error(errno, path_);
  return true;
}

void FileReplacement::discard_temporary() {
  fd_.reset();
  if (!temporary_.empty()) ::unlink(temporary_.c_str());
  held_.release();
  temporary_.clear();
}

// Opens the file itself for a rewrite in place at commit(), without truncating it yet; a
// missing file is created, and removed again unless the replacement is committed.
void FileReplacement::open_in_place() {
  try {
    try {
      fd_ = open_regular_file(target_, O_WRONLY);
    } catch (const OsError& e) {
      if (e.error_number() != ENOENT) throw;
      fd_ = open_regular_file(target_, O_WRONLY | O_CREAT | O_EXCL);
      created_in_place_ = true;
    }
  } catch (const OsError& e) {
    throw_os_error(e.error_number(), path_);
  }
}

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

void replace_file_atomically(const std::string& path, std::string_view content) {
  FileReplacement replacement(path);
  replacement.write(content);
  replacement.commit();
}

}  // namespace kelvane
