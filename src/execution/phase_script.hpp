// Phase scripts: the numbered bash scripts that carry a skill's commands of one phase,
// and the small executable files written beside them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kelvane::execution {

// The message when no DAFoam root is configured.
inline constexpr std::string_view kNoDafoamRoot =
    "DAFOAM root path is not set. Start the agent from a shell where loadDAFoam.sh has been "
    "sourced.";

// The sequence number as it appears in a script name: three digits, zero-padded, up to
// 999, and all digits from 1000 on.
std::string script_number_text(unsigned long long number);

// The lines that open every phase script, read from the environment: "#!/bin/bash"; the
// trimmed KELVANE_LOAD_MODULES when it is not empty; ". " and the quoted path of
// loadDAFoam.sh under the DAFoam root (KELVANE_DAFOAM_ROOT_PATH, else DAFOAM_ROOT_PATH).
// Throws RuntimeError(kNoDafoamRoot) when neither root variable is set.
std::vector<std::string> phase_script_header();

// The script body: the header lines, then the commands unchanged, each ended by a line
// feed.
std::string phase_script_text(const std::vector<std::string>& header,
                              const std::vector<std::string>& commands);

// Writes `body` into the first free script `<prefix><number>.sh` of `case_dir` (number
// from 1; a path that exists, also as a directory or through a link, is taken), creating
// the file exclusively so that a script of another writer is never overwritten, and sets
// its permission bits to 0755. Returns the bare file name. Throws OsError on a file error;
// a file already created stays.
std::string write_phase_script(const std::string& case_dir, std::string_view prefix,
                               std::string_view body);

// Creates or truncates `path`, writes `content` and closes it. The file is opened as
// open_regular_file does: a named pipe or another special file is refused with
// SpecialFileError (a folder with OsError(EISDIR)) and never waited on. Throws OsError.
void write_file(const std::string& path, std::string_view content);

// Sets the permission bits of `path` to 0755, whatever the file-creation mask. Throws
// OsError.
void make_executable(const std::string& path);

}  // namespace kelvane::execution
