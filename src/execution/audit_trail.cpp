/*
 * Finds the audit file from the environment and takes an flock on its sidecar for the length of
 * one update.
 */
#include "execution/audit_trail.hpp"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>
#include <utility>

#include "common/errors.hpp"
#include "common/interrupt.hpp"
#include "common/regular_file.hpp"
#include "execution/run_mode.hpp"

namespace kelvane::execution {

std::optional<std::string> audit_file_path() { return environment_value("KELVANE_WORKFLOW_FILE"); }

AuditLock::AuditLock(const std::string& audit_file, long wait_ms) {
  UniqueFd fd;
  try {
    fd = open_regular_file(audit_file + ".lock", O_RDWR | O_CREAT);
  } catch (const Error&) {
    return;  // no sidecar: the update goes on unlocked
  }
  // errno is read straight after a failed wait; EWOULDBLOCK means the wait ran out, any other
  // error leaves gave_up_ false. The local fd closes the sidecar on each failing path.
  if (lock_interruptibly(fd.get(), wait_ms) == 0) {
    fd_ = std::move(fd);
  } else {
    gave_up_ = errno == EWOULDBLOCK;
  }
}

}  // namespace kelvane::execution
