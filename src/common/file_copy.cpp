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
#include "common/interrupt.hpp"
#include "common/paths.hpp"
#include "common/regular_file.hpp"
#include "common/staged_copies.hpp"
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
int copy_by_read_write(int in, int out, bool& failed_on_read, InterruptPacer& pacer) {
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
    pacer.advance(static_cast<size_t>(n));
  }
}

// Copies the whole content of `in` to `out`, trying the kernel routes first. Throws OsError
// naming `src_path` or `dst_path`, whichever side the failure most likely concerns (a write
// error such as ENOSPC or EFBIG names the destination).
// The host's signal handlers run between chunks, so that Ctrl-C ends a long copy within a
// fraction of a second: a chunk of a few megabytes takes milliseconds. The pacing runs on
// from one file to the next (InterruptPacer), so a copy of many files is paced as a whole.
void copy_content(int in, int out, const std::string& src_path, const std::string& dst_path) {
  constexpr size_t kChunk = size_t{8} << 20;
  InterruptPacer pacer;
  pacer.advance(InterruptPacer::kBytesPerEntry);
  Route route = Route::kCopyFileRange;
  bool wrote_any = false;
  while (route != Route::kReadWrite) {
    const ssize_t n = route == Route::kCopyFileRange
                          ? ::copy_file_range(in, nullptr, out, nullptr, kChunk, 0)
                          : ::sendfile(out, in, nullptr, kChunk);
    if (n > 0) {
      wrote_any = true;
      pacer.advance(static_cast<size_t>(n));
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
  const int error_number = copy_by_read_write(in, out, failed_on_read, pacer);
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

}  // namespace

void copy_file_into_place(const std::string& src, const std::string& target) {
  StagedCopies copy;
  copy.add(src, target);
  copy.commit();
  copy.finish();
}

std::string copy_target(const std::string& dst) {
  refuse_special_file(dst);
  return write_target(dst);
}

void copy_file_replacing(const std::string& src, const std::string& dst) {
  copy_file_into_place(src, copy_target(dst));
}

void copy_file_with_metadata(const std::filesystem::path& src, const std::filesystem::path& dst) {
  const std::string& src_path = src.native();
  const std::string& dst_path = dst.native();
  // Opening a named pipe would wait for a process at its other end, without limit.
  struct stat info;
  if (::stat(dst_path.c_str(), &info) == 0 && S_ISFIFO(info.st_mode)) {
    throw SpecialFileError("`" + dst_path + "` is a named pipe");
  }
  // Only a regular file is copied: a device such as /dev/zero would fill the disk, a
  // terminal would wait for input, a named pipe for a writer.
  UniqueFd in = open_regular_file(src_path, O_RDONLY);
  struct stat source;
  if (::fstat(in.get(), &source) != 0) throw_os_error(errno, src_path);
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
