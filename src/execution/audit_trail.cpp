#include "execution/audit_trail.hpp"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

#include "common/atomic_file.hpp"
#include "common/errors.hpp"
#include "execution/run_mode.hpp"

namespace kelvane::execution {
namespace {

// The file a link points to, or `path` itself when it is no link.
std::string link_target(const std::string& path) {
  struct stat info;
  if (::lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return path;
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr),
                                                        &std::free);
  return resolved ? std::string(resolved.get()) : path;
}

}  // namespace

std::optional<std::string> audit_file_path() {
  return environment_value("KELVANE_WORKFLOW_FILE");
}

std::string directory_part(std::string_view path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return "";
  std::string_view head = path.substr(0, slash + 1);
  if (head.find_first_not_of('/') == std::string_view::npos) return std::string(head);
  while (!head.empty() && head.back() == '/') head.remove_suffix(1);
  return std::string(head);
}

AuditLock::AuditLock(const std::string& audit_file) {
  const std::string lock_file = audit_file + ".lock";
  fd_ = ::open(lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd_ < 0) return;
  while (::flock(fd_, LOCK_EX) != 0) {
    if (errno != EINTR) {
      ::close(fd_);
      fd_ = -1;
      return;
    }
  }
}

AuditLock::~AuditLock() {
  if (fd_ >= 0) ::close(fd_);  // closing the descriptor releases the lock
}

void write_audit_text(const std::string& audit_file, std::string_view text) {
  const std::string target = link_target(audit_file);
  if (::access(target.c_str(), F_OK) == 0 && ::access(target.c_str(), W_OK) != 0) {
    throw_os_error(errno, target);
  }
  replace_file_atomically(target, text);
}

}  // namespace kelvane::execution
