#include "common/file_copy.hpp"

#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "common/atomic_file.hpp"
#include "common/errors.hpp"
#include "common/folders.hpp"
#include "common/paths.hpp"
#include "common/regular_file.hpp"
#include "common/unique_fd.hpp"

namespace kelvane {
namespace {

enum class Route { kCopyFileRange, kSendfile, kReadWrite };

// Errors meaning "this route does not work between these two files": the next route is tried,
// but only while nothing has been written yet.
bool route_unsupported(int error_number) {
  return error_number == EXDEV || error_number == ENOSYS || error_number == EINVAL ||
         error_number == EOPNOTSUPP || error_number == ETXTBSY || error_number == EBADF;
}

// Reads and writes through a buffer from the current offsets. Returns 0 or the errno, and
// which side failed through `failed_on_read`.
int copy_by_read_write(int in, int out, bool& failed_on_read) {
  std::vector<char> buffer(1 << 20);
  while (true) {
    const ssize_t n = ::read(in, buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      failed_on_read = true;
      return errno;
    }
    if (n == 0) return 0;
    ssize_t done = 0;
    while (done < n) {
      const ssize_t w = ::write(out, buffer.data() + done, static_cast<size_t>(n - done));
      if (w < 0) {
        if (errno == EINTR) continue;
        failed_on_read = false;
        return errno;
      }
      done += w;
    }
  }
}

// Copies the whole content of `in` to `out`, trying the kernel routes first. Throws OsError
// naming `src_path` or `dst_path`, whichever side the failure most likely concerns (a write
// error such as ENOSPC or EFBIG names the destination).
void copy_content(int in, int out, const std::string& src_path, const std::string& dst_path) {
  constexpr size_t kChunk = size_t{1} << 30;
  Route route = Route::kCopyFileRange;
  bool wrote_any = false;
  while (route != Route::kReadWrite) {
    const ssize_t n = route == Route::kCopyFileRange
                          ? ::copy_file_range(in, nullptr, out, nullptr, kChunk, 0)
                          : ::sendfile(out, in, nullptr, kChunk);
    if (n > 0) {
      wrote_any = true;
      continue;
    }
    if (n == 0) return;
    if (errno == EINTR) continue;
    if (!wrote_any && route_unsupported(errno)) {
      route = route == Route::kCopyFileRange ? Route::kSendfile : Route::kReadWrite;
      continue;
    }
    const int error_number = errno;
    throw_os_error(error_number, error_number == EIO ? src_path : dst_path);
  }
  bool failed_on_read = false;
  const int error_number = copy_by_read_write(in, out, failed_on_read);
  if (error_number != 0) throw_os_error(error_number, failed_on_read ? src_path : dst_path);
}

// Errors of an extended attribute that the destination cannot hold or the source cannot show;
// the host ignores them and so does the copy.
bool xattr_ignorable(int error_number) {
  return error_number == EPERM || error_number == ENOTSUP || error_number == ENODATA ||
         error_number == EINVAL;
}

// Copies every extended attribute of `in` to `out`.
void copy_xattrs(int in, int out, const std::string& src_path, const std::string& dst_path) {
  std::vector<char> names;
  while (true) {
    const ssize_t size = ::flistxattr(in, nullptr, 0);
    if (size < 0) {
      if (xattr_ignorable(errno)) return;
      throw_os_error(errno, src_path);
    }
    if (size == 0) return;
    names.resize(static_cast<size_t>(size));
    const ssize_t got = ::flistxattr(in, names.data(), names.size());
    if (got >= 0) {
      names.resize(static_cast<size_t>(got));
      break;
    }
    if (errno != ERANGE) throw_os_error(errno, src_path);
  }
  std::vector<char> value;
  for (size_t at = 0; at < names.size();) {
    const char* name = names.data() + at;
    at += std::char_traits<char>::length(name) + 1;
    ssize_t size;
    while (true) {
      size = ::fgetxattr(in, name, nullptr, 0);
      if (size < 0) break;
      value.resize(static_cast<size_t>(size));
      size = ::fgetxattr(in, name, value.data(), value.size());
      if (size >= 0 || errno != ERANGE) break;
    }
    if (size < 0) {
      if (xattr_ignorable(errno)) continue;
      throw_os_error(errno, src_path);
    }
    if (::fsetxattr(out, name, value.data(), static_cast<size_t>(size), 0) != 0 &&
        !xattr_ignorable(errno)) {
      throw_os_error(errno, dst_path);
    }
  }
}

// Creates a new, empty file under a hidden name of its own in `folder`, for the copy that
// then replaces `target`. Returns its path; a failure names `target`.
std::string reserve_staging_file(const std::string& folder, const std::string& target) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = staging_path(folder);
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
      ::close(fd);
      return name;
    }
    if (errno != EEXIST) throw_os_error(errno, target);
  }
  throw_os_error(EEXIST, target);
}

// Puts the complete copy `temporary` in place of `target` in one step. Swapping the two
// names and then removing the old file replaces it as atomically as a rename over it does,
// but a rename over an existing file makes ext4 write the new file's data out at once (its
// guard for programs that skip fsync), which halves the copy speed. A missing target, a
// folder in its place or a file system without the swap take the plain rename.
void install(const std::string& temporary, const std::string& target) {
  struct stat existing;
  if (::lstat(target.c_str(), &existing) == 0 && !S_ISDIR(existing.st_mode)) {
    if (::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) == 0) {
      if (::unlink(temporary.c_str()) != 0) throw_os_error(errno, temporary);
      return;
    }
    if (errno != EINVAL && errno != ENOSYS && errno != ENOENT) throw_os_error(errno, target);
  }
  if (::rename(temporary.c_str(), target.c_str()) != 0) throw_os_error(errno, target);
}

}  // namespace

void copy_file_into_place(const std::string& src, const std::string& target) {
  const std::string temporary = reserve_staging_file(dir_name(target), target);
  try {
    copy_file_with_metadata(src, temporary);
    install(temporary, target);
  } catch (const OsError& e) {
    ::unlink(temporary.c_str());
    throw_os_error(e.error_number(), e.path() == temporary ? target : e.path());
  } catch (...) {
    ::unlink(temporary.c_str());
    throw;
  }
}

void copy_file_replacing(const std::string& src, const std::string& dst) {
  refuse_special_file(dst);
  copy_file_into_place(src, write_target(dst));
}

void copy_file_with_metadata(const std::filesystem::path& src, const std::filesystem::path& dst) {
  const std::string& src_path = src.native();
  const std::string& dst_path = dst.native();
  // Opening a named pipe would wait for a process at its other end, without limit.
  for (const std::string* path : {&src_path, &dst_path}) {
    struct stat info;
    if (::stat(path->c_str(), &info) == 0 && S_ISFIFO(info.st_mode)) {
      throw SpecialFileError("`" + *path + "` is a named pipe");
    }
  }
  UniqueFd in(::open(src_path.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.get() < 0) throw_os_error(errno, src_path);
  struct stat source;
  if (::fstat(in.get(), &source) != 0) throw_os_error(errno, src_path);
  if (S_ISDIR(source.st_mode)) throw_os_error(EISDIR, src_path);
  // Truncating the destination would empty the source when both are one file.
  struct stat existing;
  if (::stat(dst_path.c_str(), &existing) == 0 && existing.st_dev == source.st_dev &&
      existing.st_ino == source.st_ino) {
    throw_os_error(EINVAL, dst_path);
  }
  // Truncated only when it holds data: ext4 writes a file out on close once it has been
  // truncated by an open, which for an empty file (made beforehand under a fresh name) would
  // only slow the copy down.
  UniqueFd out(::open(dst_path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666));
  if (out.get() < 0) throw_os_error(errno, dst_path);
  struct stat target;
  if (::fstat(out.get(), &target) != 0) throw_os_error(errno, dst_path);
  if (S_ISREG(target.st_mode) && target.st_size > 0 && ::ftruncate(out.get(), 0) != 0) {
    throw_os_error(errno, dst_path);
  }
  copy_content(in.get(), out.get(), src_path, dst_path);
  copy_xattrs(in.get(), out.get(), src_path, dst_path);
  if (::fchmod(out.get(), source.st_mode & 07777) != 0) throw_os_error(errno, dst_path);
  // The times go last: nothing written after them may move the modification time. They are
  // read after the content, as the host does, so the access the copy made itself counts.
  if (::fstat(in.get(), &source) != 0) throw_os_error(errno, src_path);
  const struct timespec times[2] = {source.st_atim, source.st_mtim};
  if (::futimens(out.get(), times) != 0) throw_os_error(errno, dst_path);
  if (const int error_number = out.close(); error_number != 0) {
    throw_os_error(error_number, dst_path);
  }
}

void copy_metadata(const std::filesystem::path& src, const std::filesystem::path& dst) {
  const std::string& src_path = src.native();
  const std::string& dst_path = dst.native();
  UniqueFd in(::open(src_path.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.get() < 0) throw_os_error(errno, src_path);
  UniqueFd out(::open(dst_path.c_str(), O_RDONLY | O_CLOEXEC));
  if (out.get() < 0) throw_os_error(errno, dst_path);
  struct stat source;
  if (::fstat(in.get(), &source) != 0) throw_os_error(errno, src_path);
  copy_xattrs(in.get(), out.get(), src_path, dst_path);
  if (::fchmod(out.get(), source.st_mode & 07777) != 0) throw_os_error(errno, dst_path);
  const struct timespec times[2] = {source.st_atim, source.st_mtim};
  if (::futimens(out.get(), times) != 0) throw_os_error(errno, dst_path);
}

}  // namespace kelvane
