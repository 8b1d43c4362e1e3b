/*
 * Builds the shell command texts that start, find and end the plotting script's servers and its
 * gallery build. It also checks mode and port texts before they enter a pattern. server_pattern
 * feeds server_process_pattern, whose result kill_command and probe_command quote as one word.
 */
#include "viewers/server_commands.hpp"

#include "common/shell_quote.hpp"

namespace kelvane::viewers {
namespace {

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

constexpr std::string_view kScriptCommand = "python script_plot_results.py -mode ";

}  // namespace

bool is_port_text(std::string_view port) {
  // At most five digits bound the value at 99999, so the running sum cannot overflow. Rejecting a
  // leading '0' refuses both "0" and "08002".
  if (port.empty() || port.size() > 5 || port[0] == '0') return false;
  long value = 0;
  for (char c : port) {
    if (!is_ascii_digit(c)) return false;
    value = value * 10 + (c - '0');
  }
  return value <= 65535;
}

bool is_mode_text(std::string_view mode) {
  if (mode.empty()) return false;
  for (char c : mode) {
    if (!is_ascii_letter(c) && !is_ascii_digit(c) && c != '_' && c != '-') return false;
  }
  return true;
}

std::string server_pattern(std::string_view mode, std::string_view port) {
  return "script_plot_results.py -mode " + std::string(mode) + " -port " + std::string(port);
}

std::string server_process_pattern(std::string_view mode, std::string_view port) {
  return server_pattern(mode, port) + "( |$)";
}

std::string kill_command(std::string_view pattern) {
  // The -- keeps a pattern that begins with '-' from being read as an option. The || true lets the
  // command succeed when nothing matched.
  return "pkill -f -- " + shell_quote(pattern) + " || true";
}

std::string probe_command(std::string_view pattern) {
  return "exec pgrep -f -- " + shell_quote(pattern) + " >/dev/null";
}

std::string server_command(std::string_view mode, std::string_view port, std::string_view extra,
                           std::string_view log) {
  // Mode and port are quoted as one word each, while extra is pasted in as shell text.
  std::string command =
      std::string(kScriptCommand) + shell_quote(mode) + " -port " + shell_quote(port);
  if (!extra.empty()) command += " " + std::string(extra);
  return command + " > " + shell_quote(log) + " 2>&1";
}

std::string gallery_command(std::string_view html_filename, std::span<const std::string> images,
                            std::string_view log) {
  std::string command = std::string(kScriptCommand) + "html_gallery -case_dir . -html_filename " +
                        shell_quote(html_filename) + " -image_files";
  for (const std::string& image : images) command += " " + shell_quote(image);
  // >> appends the gallery output to the log, whereas the server command truncates its log with >.
  return command + " >> " + shell_quote(log) + " 2>&1";
}

std::string input_files_arguments(std::span<const std::string> files) {
  std::string arguments = "-input_files";
  for (const std::string& file : files) arguments += " " + shell_quote(file);
  return arguments;
}

}  // namespace kelvane::viewers
