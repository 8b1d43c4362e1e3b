#include "common/regular_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "common/errors.hpp"
#include "common/interrupt.hpp"

namespace kelvane {
namespace {

// Throws the refusal for a file of type `mode` that is not regular; returns for a regular one.
void refuse_unless_regular(mode_t mode, const std::string& path) {
  if (S_ISREG(mode)) return;
  if (S_ISFIFO(mode)) throw SpecialFileError("`" + path + "` is a named pipe");
  if (S_ISDIR(mode)) throw_os_error(EISDIR, path);
  throw SpecialFileError("`" + path + "` is not a regular file");
}

}  // namespace

UniqueFd open_regular_file(const std::string& path, int flags, mode_t mode) {
  UniqueFd fd(retry_interrupted(
      [&] { return ::open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC, mode); }));
  if (!fd.valid()) {
    const int error_number = errno;
    // Opening a named pipe for writing without a reader fails with ENXIO: name the pipe.
    struct stat info;
    if (error_number == ENXIO && ::stat(path.c_str(), &info) == 0) {
      refuse_unless_regular(info.st_mode, path);
    }
    throw_os_error(error_number, path);
  }
  struct stat info;
  if (::fstat(fd.get(), &info) != 0) throw_os_error(errno, path);
  refuse_unless_regular(info.st_mode, path);
  const int status = ::fcntl(fd.get(), F_GETFL);
  if (status == -1 || ::fcntl(fd.get(), F_SETFL, status & ~O_NONBLOCK) == -1) {
    throw_os_error(errno, path);
  }
  return fd;
}

void refuse_special_file(const std::string& path) {
  struct stat info;
  if (::stat(path.c_str(), &info) == 0) refuse_unless_regular(info.st_mode, path);
}

bool write_all(int fd, std::string_view content) {
  size_t written = 0;
  while (written < content.size()) {
    const ssize_t n = retry_interrupted(
        [&] { return ::write(fd, content.data() + written, content.size() - written); });
    if (n < 0) return false;
    written += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace kelvane
