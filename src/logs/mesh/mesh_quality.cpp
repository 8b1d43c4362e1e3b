/*
 * Turns ratings into text: status names, a limits rule printed with python_repr, the worst of
 * several statuses, and the one-sentence review note.
 */
#include "logs/mesh/mesh_quality.hpp"

#include <algorithm>

#include "common/float_text.hpp"

namespace kelvane::logs::mesh {

const char* status_text(Status status) {
  switch (status) {
    case Status::kPass:
      return "pass";
    case Status::kWarning:
      return "warning";
    case Status::kFail:
      // kFail breaks to the shared return below, which also catches a value outside the
      // enumerators.
      break;
  }
  return "fail";
}

std::string rule_text(const Limits& limits) {
  const std::string pass = python_repr(limits.pass_limit);
  const std::string warning = python_repr(limits.warning_limit);
  // Limits {70.0, 80.0} give "pass < 70.0, warning 70.0-80.0, fail > 80.0".
  return "pass < " + pass + ", warning " + pass + "-" + warning + ", fail > " + warning;
}

Status overall_status(std::span<const Status> statuses) {
  auto any = [&](Status s) {
    return std::find(statuses.begin(), statuses.end(), s) != statuses.end();
  };
  // Fail is checked first, so one fail outranks any warning; an empty span gives pass.
  if (any(Status::kFail)) return Status::kFail;
  if (any(Status::kWarning)) return Status::kWarning;
  return Status::kPass;
}

std::string review_note(std::span<const Status, 3> statuses, Status overall) {
  std::string note = std::string("Mesh quality review: non-orthogonality=") +
                     status_text(statuses[0]) + ", aspect_ratio=" + status_text(statuses[1]) +
                     ", skewness=" + status_text(statuses[2]) + ".";
  if (overall == Status::kFail) note += " Check log_mesh.txt for details.";
  return note;
}

}  // namespace kelvane::logs::mesh
