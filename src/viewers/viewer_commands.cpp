/*
 * Builds the python -c command that imports and calls a viewer function of kelvane_plot, the
 * pattern that finds that command, and the command that frees a listening TCP port.
 */
#include "viewers/viewer_commands.hpp"

#include "common/shell_quote.hpp"

namespace kelvane::viewers {

bool is_identifier(std::string_view name) {
  if (name.empty() || (name[0] >= '0' && name[0] <= '9')) return false;
  for (char c : name) {
    const bool ok =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    if (!ok) return false;
  }
  return true;
}

std::string viewer_pattern(std::string_view viewer_func) {
  return "from kelvane_plot import " + std::string(viewer_func);
}

std::string viewer_program(std::string_view viewer_func,
                           std::span<const std::pair<std::string, std::string>> keywords) {
  std::string program = viewer_pattern(viewer_func) + "; " + std::string(viewer_func) + "(";
  for (size_t i = 0; i < keywords.size(); ++i) {
    if (i > 0) program += ", ";
    // Values go in unquoted, as the Python text the caller supplies.
    program += keywords[i].first + "=" + keywords[i].second;
  }
  return program + ")";
}

std::string port_freeing_command(std::string_view port, long own_pid) {
  // grep -vx drops only the line equal to own_pid, so that process is spared. The || true keeps
  // the command successful when nothing listens.
  return "lsof -ti tcp:" + shell_quote(port) + " -sTCP:LISTEN | grep -vx " +
         std::to_string(own_pid) + " | xargs kill -9 || true";
}

std::string viewer_command(std::string_view program, std::string_view log) {
  return "python -c " + shell_quote(program) + " > " + shell_quote(log) + " 2>&1";
}

}  // namespace kelvane::viewers
