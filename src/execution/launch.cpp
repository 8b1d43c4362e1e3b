#include "execution/launch.hpp"

#include <cerrno>
#include <unistd.h>

#include "common/errors.hpp"
#include "common/shell_quote.hpp"
#include "common/text_file.hpp"
#include "common/text_strip.hpp"

namespace kelvane::execution {

std::string launch_command(std::string_view script_name) {
  return "./" + shell_quote(script_name);
}

std::vector<std::string> login_shell_argv(std::string_view command) {
  return {"bash", "-lc", std::string(command)};
}

std::string allrun_text(std::string_view script_name) {
  return "#!/bin/bash\nbash -lc './" + shell_quote(script_name) + "'\n";
}

void check_command_result(int exit_code, std::string_view command, std::string_view out,
                          std::string_view err) {
  if (exit_code == 0) return;
  std::string_view output = strip(err);
  if (output.empty()) output = strip(out);
  throw RuntimeError("Command failed with exit code " + std::to_string(exit_code) +
                     ": bash -lc " + std::string(command) + ". " + std::string(output));
}

void remove_staged_marker(const std::string& marker) {
  if (is_regular_file(marker) && ::unlink(marker.c_str()) != 0) throw_os_error(errno, marker);
}

}  // namespace kelvane::execution
