#include "execution/audit_trail.hpp"

#include <fcntl.h>
#include <sys/file.h>

#include <utility>

#include "common/errors.hpp"
#include "common/interrupt.hpp"
#include "common/regular_file.hpp"
#include "execution/run_mode.hpp"

namespace kelvane::execution {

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
  UniqueFd fd;
  try {
    fd = open_regular_file(audit_file + ".lock", O_RDWR | O_CREAT);
  } catch (const Error&) {
    return;  // no sidecar: the update goes on unlocked
  }
  if (lock_interruptibly(fd.get()) == 0) fd_ = std::move(fd);
}

}  // namespace kelvane::execution
