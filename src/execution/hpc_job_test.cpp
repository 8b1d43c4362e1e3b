/*
 * Checks host-based template choice, the job script's single final line feed and, through
 * ReplyCase rows, the reply or error message of a submission for several exit codes and stream
 * contents.
 */
#include "execution/hpc_job.hpp"

#include <gtest/gtest.h>

#include "common/errors.hpp"

namespace kelvane::execution {
namespace {

TEST(JobTemplate, ChosenByTheFirstHostWordFound) {
  EXPECT_EQ(job_template_for_host("login1.stampede3.tacc.utexas.edu\n"), "myJob_Stampede.sh");
  EXPECT_EQ(job_template_for_host("  NOVA-LOGIN2\n"), "myJob_Nova.sh");
  EXPECT_EQ(job_template_for_host("casanova"), "myJob_Nova.sh");
  // Both words occur; stampede is tested first, so it wins whatever its position.
  EXPECT_EQ(job_template_for_host("nova-stampede"), "myJob_Stampede.sh");
}

TEST(JobTemplate, NoWordIsARuntimeError) {
  // An empty probe, a host with neither word, and the word split by a blank all fail.
  for (const char* probe : {"", "vm", "stam pede"}) {
    try {
      job_template_for_host(probe);
      FAIL() << probe;
    } catch (const RuntimeError& e) {
      EXPECT_EQ(std::string(e.what()), kNoJobTemplate);
    }
  }
}

TEST(JobTemplate, ScriptEndsInExactlyOneLineFeed) {
  // Leading blank lines stay, since only trailing white space is removed.
  EXPECT_EQ(job_script_text("\n#!/bin/bash\n\nbash Allrun.sh\n\n \t\n"),
            "\n#!/bin/bash\n\nbash Allrun.sh\n");
  EXPECT_EQ(job_script_text("#!/bin/bash"), "#!/bin/bash\n");
}

struct ReplyCase {
  int code;
  const char* out;
  const char* err;
  const char* reply;    // when code is 0
  const char* message;  // when code is not 0
};

void PrintTo(const ReplyCase& c, std::ostream* os) {
  *os << "exit " << c.code << " out " << ::testing::PrintToString(c.out) << " err "
      << ::testing::PrintToString(c.err);
}

class SubmissionTest : public ::testing::TestWithParam<ReplyCase> {};

// Rows with code 0 compare the reply; the others compare the message, where an error stream of "
// \n" strips to empty and so " from stdout \n" gives "from stdout".
TEST_P(SubmissionTest, ReplyOrFailure) {
  const ReplyCase& c = GetParam();
  if (c.code == 0) {
    EXPECT_EQ(submission_reply(c.code, c.out, c.err), c.reply);
    return;
  }
  try {
    submission_reply(c.code, c.out, c.err);
    FAIL() << "no error";
  } catch (const RuntimeError& e) {
    EXPECT_EQ(std::string(e.what()), c.message);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SubmissionTest,
    ::testing::Values(
        ReplyCase{0, "Submitted batch job 7\n", "warn", "Submitted batch job 7", nullptr},
        ReplyCase{0, "", " only err \n", "only err", nullptr},
        // The choice falls on the unstripped standard output, which is only blanks.
        ReplyCase{0, "  \n", "err", "", nullptr},
        ReplyCase{0, "", "", "", nullptr},
        ReplyCase{1, "out", " sbatch: error: no \n", nullptr,
                  "HPC job submission failed: sbatch: error: no"},
        ReplyCase{1, " from stdout \n", " \n", nullptr, "HPC job submission failed: from stdout"},
        ReplyCase{127, "", "", nullptr, "HPC job submission failed: "}));

}  // namespace
}  // namespace kelvane::execution
