// Launching a phase script on the current machine or preparing it for the batch queue.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kelvane::execution {

// The batch entry script and the staged-run marker, both in the case directory.
inline constexpr std::string_view kAllrunFile = "Allrun.sh";
inline constexpr std::string_view kStagedMarkerFile = "hpc_run_staged.json";

// The refusal of a synchronous run in HPC mode.
inline constexpr std::string_view kHpcNeedsDetached =
    "HPC command execution requires detached=True. Use run_mode='Direct' for checked "
    "synchronous commands.";

// The note of a staged run's review answer.
inline constexpr std::string_view kStagedNote =
    "The HPC run script is staged but has not been submitted yet. Call submit_hpc_batch(...) "
    "to launch the queued staged cases together.";

// "./" and the script name in shell-word quoting.
std::string launch_command(std::string_view script_name);

// The argument vector that runs a launch command in a login shell: bash -lc <command>.
std::vector<std::string> login_shell_argv(std::string_view command);

// The two lines of Allrun.sh: "#!/bin/bash" and bash -lc './<script name>', where a name
// that needs shell quoting is quoted and its quotes escaped within the outer pair.
std::string allrun_text(std::string_view script_name);

// Checks a finished synchronous run: nothing when it exited with 0, else RuntimeError
// "Command failed with exit code <code>: <shown>. <output>", where `shown` is the command as
// the message names it (a phase-script launch shows "bash -lc " and the launch command)
// and the output is the stripped standard error or, when that is empty, the stripped
// standard output. The streams are the decoded texts of the run.
void check_command_result(int exit_code, std::string_view shown, std::string_view out,
                          std::string_view err);

// Deletes the staged-run marker at `marker` when it is a regular file (a directory of that
// name is left alone). Throws OsError when the deletion fails.
void remove_staged_marker(const std::string& marker);

}  // namespace kelvane::execution
