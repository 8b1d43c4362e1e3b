/*
 * Builds and writes the numbered bash scripts of a phase. phase_script_header reads the DAFoam
 * root and an optional module line from the environment, and phase_script_text joins the header
 * and the commands into a body where every line ends in a line feed. write_phase_script then
 * claims the first free numbered name with an exclusive create, writes the body and sets mode
 * 0755. File errors become OsError carrying the path.
 */
#include "execution/phase_script.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

#include "common/errors.hpp"
#include "common/interrupt.hpp"
#include "common/paths.hpp"
#include "common/regular_file.hpp"
#include "common/shell_quote.hpp"
#include "common/text_strip.hpp"
#include "common/unique_fd.hpp"
#include "execution/run_mode.hpp"

namespace kelvane::execution {
namespace {

// stat follows links, so a dangling link reads as absent here; the exclusive open below still
// refuses it.
bool path_exists(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0;
}

// Writes all of `content` to `fd` and closes it; throws OsError naming `path`.
void write_and_close(UniqueFd fd, const std::string& path, std::string_view content) {
  if (!write_all(fd.get(), content)) throw_os_error(errno, path);
  if (const int error_number = fd.close(); error_number != 0) throw_os_error(error_number, path);
}

// environment_value treats an empty value as unset, so an empty KELVANE variable falls back to
// DAFOAM_ROOT_PATH.
std::string dafoam_root() {
  if (auto root = environment_value("KELVANE_DAFOAM_ROOT_PATH")) return *root;
  if (auto root = environment_value("DAFOAM_ROOT_PATH")) return *root;
  throw RuntimeError(std::string(kNoDafoamRoot));
}

}  // namespace

std::string script_number_text(unsigned long long number) {
  std::string digits = std::to_string(number);
  // Pads to width 3: 7 gives "007", while 1234 stays "1234".
  if (digits.size() < 3) digits.insert(0, 3 - digits.size(), '0');
  return digits;
}

std::vector<std::string> phase_script_header() {
  const std::string root = dafoam_root();
  std::string source_path = root;
  // Adds a slash only when it is missing, so "/opt/da foam/" and "/opt/dafoam" both end in
  // /loadDAFoam.sh.
  if (source_path.empty() || source_path.back() != '/') source_path += '/';
  source_path += "loadDAFoam.sh";
  std::vector<std::string> lines{"#!/bin/bash"};
  const std::string modules = environment_value("KELVANE_LOAD_MODULES").value_or("");
  // A module setting of only white space yields no line.
  const std::string_view module_line = strip(modules);
  if (!module_line.empty()) lines.emplace_back(module_line);
  lines.push_back(". " + shell_quote(source_path));
  return lines;
}

std::string phase_script_text(const std::vector<std::string>& header,
                              const std::vector<std::string>& commands) {
  std::string text;
  // Header lines come first, then the commands. A command that contains line feeds is copied
  // unchanged and gets one more at its end.
  for (const auto* lines : {&header, &commands}) {
    for (const std::string& line : *lines) {
      text += line;
      text += '\n';
    }
  }
  return text;
}

std::string write_phase_script(const std::string& case_dir, std::string_view prefix,
                               std::string_view body) {
  // There is no upper bound: the loop ends only on a free name or a thrown error.
  for (unsigned long long number = 1;; ++number) {
    std::string name = std::string(prefix) + script_number_text(number) + ".sh";
    const std::string path = join_path(case_dir, name);
    if (path_exists(path)) continue;
    UniqueFd fd(retry_interrupted(
        [&] { return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666); }));
    if (!fd.valid()) {
      if (errno == EEXIST) continue;  // another writer, or a dangling link: next number
      throw_os_error(errno, path);
    }
    write_and_close(std::move(fd), path, body);
    // The 0666 given at open is narrowed by the umask, so chmod sets 0755 explicitly.
    make_executable(path);
    return name;
  }
}

void write_file(const std::string& path, std::string_view content) {
  write_and_close(open_regular_file(path, O_WRONLY | O_CREAT | O_TRUNC), path, content);
}

void make_executable(const std::string& path) {
  if (::chmod(path.c_str(), 0755) != 0) throw_os_error(errno, path);
}

}  // namespace kelvane::execution
