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
  // The login shell gets "./" and the quoted name as one word. Inside the outer single
  // quotes, the quotes of a quoted name are themselves escaped, so that a name with blanks
  // or quotes still reaches the inner shell whole; a name that needs no quoting is
  // written between the outer quotes as it is.
  std::string line = "bash -lc '";
  for (char c : "./" + shell_quote(script_name)) {
    if (c == '\'') {
      line += "'\"'\"'";
    } else {
      line += c;
    }
  }
  return "#!/bin/bash\n" + line + "'\n";
}

void check_command_result(int exit_code, std::string_view shown, std::string_view out,
                          std::string_view err) {
  if (exit_code == 0) return;
  std::string_view output = strip(err);
  if (output.empty()) output = strip(out);
  throw RuntimeError("Command failed with exit code " + std::to_string(exit_code) +
                     ": " + std::string(shown) + ". " + std::string(output));
}

void remove_staged_marker(const std::string& marker) {
  if (is_regular_file(marker) && ::unlink(marker.c_str()) != 0) throw_os_error(errno, marker);
}

}  // namespace kelvane::execution
