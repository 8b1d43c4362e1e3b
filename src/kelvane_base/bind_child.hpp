// Child processes of the bindings: bash as a login shell given one command text, run with
// the interpreter lock released.
#pragma once

#include <string>
#include <string_view>

#include "common/child_process.hpp"

namespace kelvane::py {

// Runs "bash -lc <command>" to completion in `cwd` (empty: the caller's own working
// directory) and returns its exit code and both streams decoded as the host's text mode
// reads them (UTF-8 with undecodable bytes dropped, universal newlines). Throws as
// kelvane::run_captured does.
kelvane::ChildOutput run_login_shell(std::string_view command, const std::string& cwd);

// Starts "bash -lc <command>" detached in `cwd` (empty: the caller's own working directory),
// as kelvane::start_detached does, and throws as it does.
void start_login_shell(std::string_view command, const std::string& cwd);

}  // namespace kelvane::py
