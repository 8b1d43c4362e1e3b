/*
 * Both functions hand the command to bash through the same login-shell argument list and keep the
 * interpreter lock released for the child's whole run, so other host threads proceed meanwhile.
 */
#include "kelvane_base/bind_child.hpp"

#include <nanobind/nanobind.h>

#include "common/text_file.hpp"
#include "execution/launch.hpp"
#include "kelvane_base/gil.hpp"

namespace kelvane::py {

namespace nb = nanobind;

kelvane::ChildOutput run_login_shell(std::string_view command, const std::string& cwd) {
  GilRelease release;
  kelvane::ChildOutput result =
      kelvane::run_captured(kelvane::execution::login_shell_argv(command), cwd);
  // Both streams are normalised here, still without the lock, before the result returns to the
  // caller.
  kelvane::normalize_text(result.out);
  kelvane::normalize_text(result.err);
  return result;
}

void start_login_shell(std::string_view command, const std::string& cwd) {
  GilRelease release;
  kelvane::start_detached(kelvane::execution::login_shell_argv(command), cwd);
}

}  // namespace kelvane::py
