// The batch job script of a case and its submission to Slurm.
#pragma once

#include <string>
#include <string_view>

namespace kelvane::execution {

// The job script in the job directory.
inline constexpr std::string_view kJobScriptFile = "myJob.sh";

// The login-shell commands that probe the host name and submit the job script.
inline constexpr std::string_view kHostNameCommand = "hostname";
inline constexpr std::string_view kSubmitCommand = "sbatch myJob.sh";

// The message when no template fits the host.
inline constexpr std::string_view kNoJobTemplate =
    "HPC mode requires myJob.sh, but no shared template matches this host. Provide myJob.sh "
    "in the case directory first.";

// The template of base_assets for the host whose name probe printed `probe_output`: the
// output is stripped and lower-cased, then "stampede" selects "myJob_Stampede.sh" and,
// failing that, "nova" selects "myJob_Nova.sh". Throws RuntimeError(kNoJobTemplate) when
// neither word occurs.
std::string_view job_template_for_host(std::string_view probe_output);

// The job script made from a template's text: trailing white space removed, one line feed
// added.
std::string job_script_text(std::string_view template_text);

// The scheduler's reply of a finished submission: the standard output if it is not empty,
// else the standard error, stripped. Throws RuntimeError "HPC job submission failed: "
// followed by the stripped standard error, or the stripped standard output when that is
// empty, when the exit code is not 0. The streams are the decoded texts of the run.
std::string submission_reply(int exit_code, std::string_view out, std::string_view err);

}  // namespace kelvane::execution
