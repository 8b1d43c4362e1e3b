// The audit trail: one JSON file, named by KELVANE_WORKFLOW_FILE and shared by all cases
// and by the agent's host, that records the latest phase script of each phase of a case.
// The record itself is read and written by the host's JSON facility; this unit holds its
// fixed parts and the file handling around it.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "common/unique_fd.hpp"

namespace kelvane::execution {

// The description of a new record.
inline constexpr std::string_view kAuditDescription =
    "Kelvane audit trail. Each case records the MCP phase returns and the generated bash "
    "script names captured by shared BaseSkill command launch helpers.";

// The order in which the phases of a case are kept.
inline constexpr std::array<std::string_view, 7> kPhaseOrder{
    "set_skill_inputs", "prepare", "review_prepare", "run",
    "review_run",       "analyze", "review_analyze"};

// The configured audit file: KELVANE_WORKFLOW_FILE unchanged, or nothing when it is unset
// or empty.
std::optional<std::string> audit_file_path();

// An exclusive advisory lock (flock) on the sidecar file "<audit file>.lock", held from
// construction to destruction, so that the read-change-write of one library process does
// not interleave with another's. When the sidecar cannot be created or is no regular file
// (say, its directory is missing, or a named pipe has that name) the object holds no lock
// and the update goes on without one. Another holder is waited for kAuditLockWaitMs at most:
// a process that never lets go (a stopped or hung skill) must not hold up every later run,
// so the object then holds no lock and gave_up() is true, and the update is dropped as any
// other failure of the audit file is. The wait follows the host's rule (see interrupt.hpp):
// the constructor throws whatever a signal handler raised, and then holds nothing.
class AuditLock {
 public:
  static constexpr long kAuditLockWaitMs = 10'000;

  explicit AuditLock(const std::string& audit_file, long wait_ms = kAuditLockWaitMs);
  bool held() const { return fd_.valid(); }
  // True when another holder kept the lock for the whole wait.
  bool gave_up() const { return gave_up_; }

 private:
  UniqueFd fd_;  // closing it releases the lock
  bool gave_up_ = false;
};

}  // namespace kelvane::execution
