#include "execution/audit_trail.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/errors.hpp"
#include "common/test_support.hpp"

namespace kelvane::execution {
namespace {

namespace fs = std::filesystem;

class AuditTrailTest : public TempDirTest {
};

TEST(AuditPath, DirectoryPartAsTheHostGivesIt) {
  EXPECT_EQ(directory_part("/data/agent_workflow.json"), "/data");
  EXPECT_EQ(directory_part("/agent_workflow.json"), "/");
  EXPECT_EQ(directory_part("agent_workflow.json"), "");
  EXPECT_EQ(directory_part("runs//a.json"), "runs");
  EXPECT_EQ(directory_part("//a.json"), "//");
  EXPECT_EQ(directory_part("rel/dir/"), "rel/dir");
}

TEST(AuditPath, ConfiguredFileIsUsedUntrimmed) {
  ::setenv("KELVANE_WORKFLOW_FILE", " ", 1);
  EXPECT_EQ(audit_file_path(), " ");
  ::setenv("KELVANE_WORKFLOW_FILE", "", 1);
  EXPECT_FALSE(audit_file_path());
  ::unsetenv("KELVANE_WORKFLOW_FILE");
  EXPECT_FALSE(audit_file_path());
}

TEST_F(AuditTrailTest, LockExcludesOtherHoldersUntilReleased) {
  const std::string audit = (dir_ / "a.json").string();
  auto other_can_lock = [&] {
    pid_t pid = ::fork();
    if (pid == 0) {
      int fd = ::open((audit + ".lock").c_str(), O_RDWR);
      ::_exit(fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? 0 : 1);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  };
  {
    AuditLock lock(audit);
    ASSERT_TRUE(lock.held());
    EXPECT_FALSE(other_can_lock());
  }
  EXPECT_TRUE(other_can_lock());
}

TEST_F(AuditTrailTest, LockInAMissingDirectoryHoldsNothing) {
  AuditLock lock((dir_ / "missing" / "a.json").string());
  EXPECT_FALSE(lock.held());
  EXPECT_FALSE(fs::exists(dir_ / "missing"));
}

}  // namespace
}  // namespace kelvane::execution
