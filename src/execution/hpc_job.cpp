/*
 * Picks the job template from the host-name probe, shapes the job script text and reads the
 * outcome of an sbatch run, all with text_strip's white-space rules.
 */
#include "execution/hpc_job.hpp"

#include "common/errors.hpp"
#include "common/text_strip.hpp"

namespace kelvane::execution {

std::string_view job_template_for_host(std::string_view probe_output) {
  std::string host(strip(probe_output));
  for (char& c : host) {
    // Only ASCII letters are lowered; other bytes stay as they are.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (host.find("stampede") != std::string::npos) return "myJob_Stampede.sh";
  if (host.find("nova") != std::string::npos) return "myJob_Nova.sh";
  throw RuntimeError(std::string(kNoJobTemplate));
}

std::string job_script_text(std::string_view template_text) {
  return std::string(rstrip(template_text)) + "\n";
}

std::string submission_reply(int exit_code, std::string_view out, std::string_view err) {
  if (exit_code != 0) {
    std::string_view output = strip(err);
    if (output.empty()) output = strip(out);
    throw RuntimeError("HPC job submission failed: " + std::string(output));
  }
  // Emptiness is tested before stripping, so an output of only blanks gives an empty reply even
  // when the error stream has text.
  return std::string(strip(!out.empty() ? out : err));
}

}  // namespace kelvane::execution
